/*
 * Puts up message boxes and file dialogs, or answers in their place once silenced. The standard
 * boxes of QtPrompts all run through run_box(), while choose() builds its own box because its
 * buttons carry the caller's labels. SilenceablePrompts reads its flag at the start of each call
 * and either forwards to the wrapped object or returns a fixed answer, so a box that is already
 * open when silence() is called stays open.
 */
#include "Prompts.h"

#include <QFileDialog>
#include <QPushButton>

namespace velt {

namespace {

// The static QMessageBox helpers use the automatic text format; ours never do.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    // The text is left empty here and set only after the format. Given to the constructor, it
    // would meet the automatic format first, and a text such as <b>x</b> would count as rich text.
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // NoButton leaves the choice of default to Qt.
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    // Blocks in a nested event loop, so timers and signals go on arriving while the box is open.
    // For standard buttons the result is the enum value of the one pressed.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton QtPrompts::question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button) {
    return run_box(parent, QMessageBox::Question, title, text, buttons, default_button);
}

QMessageBox::StandardButton QtPrompts::warning_question(QWidget* parent, const QString& title, const QString& text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton default_button) {
    return run_box(parent, QMessageBox::Warning, title, text, buttons, default_button);
}

// The answer is a position in the caller's list: with the labels Keep, Drop and Later, pressing
// Drop returns 1. For an empty list Qt adds an OK button of its own, and pressing that returns -1.
int QtPrompts::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QStringList& buttons, int default_index) {
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QList<QPushButton*> pushed;
    for (const QString& label : buttons) pushed.append(box.addButton(label, QMessageBox::AcceptRole));
    // An index outside the list, such as -1, sets no default.
    if (default_index >= 0 && default_index < pushed.size()) box.setDefaultButton(pushed[default_index]);
    box.exec();
    // The result of exec() says nothing useful for custom buttons, so the clicked one is looked
    // up. If none was clicked the pointer is null, which is not in the list, and indexOf() gives
    // -1.
    return static_cast<int>(pushed.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    // Qt's dialog itself asks before an existing file is chosen, so callers need not ask again.
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void SilenceablePrompts::information(QWidget* parent, const QString& title, const QString& text) {
    if (!_silent) _inner->information(parent, title, text);
}

void SilenceablePrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    if (!_silent) _inner->warning(parent, title, text);
}

void SilenceablePrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    if (!_silent) _inner->critical(parent, title, text);
}

QMessageBox::StandardButton SilenceablePrompts::question(QWidget* parent, const QString& title, const QString& text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton default_button) {
    // Silenced, the default button counts as the user's answer, so callers should pass the one
    // that is right when nobody is there to decide.
    return _silent ? default_button : _inner->question(parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton SilenceablePrompts::warning_question(QWidget* parent, const QString& title,
                                                                 const QString& text,
                                                                 QMessageBox::StandardButtons buttons,
                                                                 QMessageBox::StandardButton default_button) {
    return _silent ? default_button : _inner->warning_question(parent, title, text, buttons, default_button);
}

int SilenceablePrompts::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                               const QStringList& buttons, int default_index) {
    // Unlike the questions, this does not fall back on default_index; callers have to handle -1.
    return _silent ? -1 : _inner->choose(parent, icon, title, text, buttons, default_index);
}

QString SilenceablePrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter) {
    return _silent ? QString() : _inner->open_file_name(parent, caption, dir, filter);
}

QString SilenceablePrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter) {
    // An empty name looks like a cancelled dialog, so callers need one check for both;
    // PlotWindow::export_csv() returns on it.
    return _silent ? QString() : _inner->save_file_name(parent, caption, dir, filter);
}

}  // namespace velt
