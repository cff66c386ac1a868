// The real message boxes: module text is shown literally, and a risky confirmation
// answers Cancel to Esc and to the title-bar close.
#include "Prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velt::test {
namespace {

// Runs `ask` and, once its box is up, records the box and lets `answer` act on it.
struct BoxSeen {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool shown = false;
};

// `ask` has to block in the box's own event loop: the timer is started first and ticks inside that
// loop, where `answer` then ends the box. If `ask` returned without opening a box, the timer would
// get no chance to fire and `shown` would stay false. The timer dies on return, so the references
// it captured are not used later.
BoxSeen with_box(const std::function<void()>& ask, const std::function<void(QMessageBox*)>& answer) {
    BoxSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Early ticks can find no modal widget, or a box that is not visible yet, and simply wait
        // another 10 ms. Testing `shown` limits `answer` to one call per box, so an answer that
        // leaves the box open also leaves `ask` blocked.
        if (!box || !box->isVisible() || seen.shown) return;
        seen.shown = true;
        seen.text = box->text();
        seen.format = box->textFormat();
        // A box without a default button, or with one that is not a standard button, leaves
        // NoButton here.
        if (QAbstractButton* button = box->defaultButton()) seen.default_button = box->standardButton(button);
        answer(box);
    });
    poll.start();
    ask();
    return seen;
}

TEST(QtPromptsTest, BoxesShowModuleTextLiterally) {
    QtPrompts prompts;
    // The tags matter: under Qt::AutoText this string would count as rich text, so the check for
    // Qt::PlainText below has something to protect.
    const QString text = QStringLiteral("Module answered <img src=\"/dev/zero\"><b>x</b>");
    const auto press_escape = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
    const std::vector<std::function<void()>> boxes = {
        [&] { prompts.information(nullptr, QStringLiteral("t"), text); },
        [&] { prompts.warning(nullptr, QStringLiteral("t"), text); },
        [&] { prompts.critical(nullptr, QStringLiteral("t"), text); },
        [&] {
            prompts.question(nullptr, QStringLiteral("t"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        },
        [&] {
            prompts.warning_question(nullptr, QStringLiteral("t"), text, QMessageBox::Yes | QMessageBox::Cancel,
                                     QMessageBox::Cancel);
        },
        [&] { prompts.choose(nullptr, QMessageBox::Warning, QStringLiteral("t"), text, {QStringLiteral("A")}, 0); },
    };
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        const BoxSeen seen = with_box(boxes[i], [&](QMessageBox* box) {
            // The `choose` entry has to stay last in the list, because its position selects this
            // branch: with six boxes, i = 5 clicks and 0 to 4 press Esc.
            if (i + 1 == boxes.size()) {
                box->defaultButton()->click();  // a box of our own buttons need not close on Esc
            } else {
                press_escape(box);
            }
        });
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
}

TEST(QtPromptsTest, RiskyConfirmationEscapeAndCloseMeanCancel) {
    QtPrompts prompts;
    const auto ask = [&] {
        return prompts.warning_question(nullptr, QStringLiteral("Factory reset"), QStringLiteral("Erase?"),
                                        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    };
    const struct {
        const char* name;
        std::function<void(QMessageBox*)> act;
        QMessageBox::StandardButton expected;
    } cases[] = {
        {"escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, QMessageBox::Cancel},
        {"title-bar close", [](QMessageBox* box) { box->close(); }, QMessageBox::Cancel},
        {"enter on the default", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, QMessageBox::Cancel},
        {"yes", [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, QMessageBox::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // NoButton matches none of the expected answers, so a result that was not assigned cannot
        // pass as Cancel or Yes.
        QMessageBox::StandardButton result = QMessageBox::NoButton;
        const BoxSeen seen = with_box([&] { result = ask(); }, c.act);
        ASSERT_TRUE(seen.shown);
        // The default is recorded before the case acts on the box, so it has to be Cancel even in
        // the case that goes on to click Yes.
        EXPECT_EQ(seen.default_button, QMessageBox::Cancel);
        EXPECT_EQ(result, c.expected);
    }
}

}  // namespace
}  // namespace velt::test
