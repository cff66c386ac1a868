// The window's texts go through Qt's translation function, so a translation can be
// added without touching the code: a text literal handed straight to a caption,
// button, tooltip or message box is flagged with its file and line.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace velt {
namespace {

const QString UI_SOURCES = QStringLiteral(VELT_TEST_SOURCE_DIR "/../src/ui");

// A display call with a QStringLiteral on the same line, before any other literal.
const QRegularExpression DISPLAY_CALL(QStringLiteral(
    R"x(\b(setWindowTitle|setToolTip|setPlaceholderText|setStatusTip|setText|setTitle|addTab|addButton|addToolBar|)x"
    R"x(addAction|addItem|add_plain_row|new (?:QPushButton|QGroupBox|QCheckBox|QAction|QLabel|PlainLabel|QRadioButton)|)x"
    R"x(information|warning|critical|question|warning_question)\([^"]*QStringLiteral\("((?:[^"\\]|\\.)*)")x"));
// Markup, and the product's name, which stays as it is in every language.
const QRegularExpression NOT_WORDS(QStringLiteral("<[^>]*>|ORVANE VELT Configurator"));
const QRegularExpression A_WORD(QStringLiteral("[A-Za-z]{2,}"));

QStringList untranslated(const QString& text, const QString& where) {
    QStringList found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        auto matches = DISPLAY_CALL.globalMatch(lines[i]);
        while (matches.hasNext()) {
            QString literal = matches.next().captured(2);
            if (literal.remove(NOT_WORDS).contains(A_WORD)) found << QStringLiteral("%1:%2").arg(where).arg(i + 1);
        }
    }
    return found;
}

TEST(UiTexts, TheRuleFindsLiteralsHandedToDisplayCalls) {
    const struct {
        const char* line;
        bool flagged;
    } cases[] = {
        {R"x(setWindowTitle(QStringLiteral("Bus health"));)x", true},
        {R"x(_read_button = new QPushButton(QStringLiteral("Read"), this);)x", true},
        {R"x(_host.prompts().warning(_host.dialog_parent(), QStringLiteral("Invalid alias"),)x", true},
        {R"x(action->setToolTip(shown.isEmpty() ? what : QStringLiteral("Keys %1").arg(what));)x", true},
        {R"x(setWindowTitle(tr("Bus health"));)x", false},
        {R"x(new PlainLabel(QStringLiteral("-"), target);)x", false},
        {R"x(action->setToolTip(QStringLiteral("%1 (%2)").arg(what, keys));)x", false},
        {R"x(new QLabel(QStringLiteral("<h2>ORVANE VELT Configurator</h2>"), this);)x", false},
        {R"x(_host.log(QStringLiteral("Firmware error on %1: %2").arg(address, message));)x", false},
        {R"x(setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(color));)x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(untranslated(QString::fromUtf8(c.line), QStringLiteral("x")).size(), c.flagged ? 1 : 0);
    }
}

TEST(UiTexts, WindowTextsGoThroughTheTranslationFunction) {
    QStringList found;
    int files = 0;
    QDirIterator it(UI_SOURCES, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        found << untranslated(QString::fromUtf8(file.readAll()), path.mid(UI_SOURCES.size() + 1));
    }
    EXPECT_GT(files, 40);
    EXPECT_TRUE(found.isEmpty()) << "literal window texts without tr(): " << found.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace velt
