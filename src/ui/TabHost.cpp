/*
 * Puts a restart question to the user and passes the answer to the session; the TabHost method
 * fills in the window's own session, prompts and dialog parent.
 */
#include "TabHost.h"

#include "Prompts.h"

namespace velt {

void offer_restart(Session& session, Prompts& prompts, QWidget* parent, const QString& address, const QString& title,
                   const QString& message) {
    const RestartOffer offer = Session::restart_offer(address, title, message);
    const auto answer =
        prompts.question(parent, offer.title, offer.question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // A No goes to the session as well as a Yes; the warning follows when the outcome is NotSent.
    if (session.answer_restart_offer(offer, answer == QMessageBox::Yes) == RestartOutcome::NotSent) {
        prompts.warning(parent, RESTART_FAILED_TITLE, restart_failed_text(address));
    }
}

void TabHost::offer_restart(const QString& address, const QString& title, const QString& message) {
    velt::offer_restart(session(), prompts(), dialog_parent(), address, title, message);
}

}  // namespace velt
