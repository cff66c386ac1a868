/*
 * Implements the Prompts interface without opening a dialog: every override records the call and
 * returns at once, with the next scripted answer where one is expected. A test fills the queues
 * before the code under test asks and reads `calls` afterwards. Both kinds of question share one
 * queue, and so do the open and save dialogs, so answers must be queued in the order the prompts
 * will come. An empty queue answers like a user who backs out.
 */
#pragma once
// A user that answers prompts from a script and remembers what it was shown.

#include "Prompts.h"

#include <QList>
#include <QString>

#include <deque>

namespace velt::test {

// Filled by position in brace lists, so the order of the members matters. Calls that give only
// three values leave both button members at NoButton.
struct PromptCall {
    QString kind;  // "information", "warning", "critical", "question", "warning_question", "choose", "open", "save"
    QString title;
    QString text;
    // Questions only.
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

class ScriptedPrompts final : public Prompts {
public:
    QList<PromptCall> calls;
    std::deque<QMessageBox::StandardButton> question_answers;  // both kinds of question; default: Cancel
    std::deque<int> choose_answers;                            // default: -1 (closed)
    std::deque<QString> file_answers;                          // default: "" (cancelled)

    void information(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("information"), title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("warning"), title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("critical"), title, text});
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override {
        calls.append({QStringLiteral("question"), title, text, buttons, default_button});
        return next_answer();
    }
    QMessageBox::StandardButton warning_question(QWidget*, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button) override {
        calls.append({QStringLiteral("warning_question"), title, text, buttons, default_button});
        return next_answer();
    }
    // The icon, the list of choices and the last number are not recorded. The scripted answer is
    // returned as it is, without a check against the list.
    int choose(QWidget*, QMessageBox::Icon, const QString& title, const QString& text, const QStringList&,
               int) override {
        calls.append({QStringLiteral("choose"), title, text});
        if (choose_answers.empty()) return -1;
        const int answer = choose_answers.front();
        choose_answers.pop_front();
        return answer;
    }
    // The proposed directory or file name is recorded as the call's text.
    QString open_file_name(QWidget*, const QString& caption, const QString& dir, const QString&) override {
        calls.append({QStringLiteral("open"), caption, dir});
        return next_file();
    }
    QString save_file_name(QWidget*, const QString& caption, const QString& dir, const QString&) override {
        calls.append({QStringLiteral("save"), caption, dir});
        return next_file();
    }

private:
    // Each answer serves one prompt. Neither a scripted answer nor the Cancel default is compared
    // with the buttons offered, which are only recorded in `calls`.
    QMessageBox::StandardButton next_answer() {
        if (question_answers.empty()) return QMessageBox::Cancel;
        const auto answer = question_answers.front();
        question_answers.pop_front();
        return answer;
    }
    QString next_file() {
        if (file_answers.empty()) return {};
        // Copied before pop_front(), which destroys the element in the queue.
        const QString answer = file_answers.front();
        file_answers.pop_front();
        return answer;
    }
};

}  // namespace velt::test
