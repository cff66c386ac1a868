/*
 * Checks how the version text is chosen and built: a packaged version is taken as it stands,
 * otherwise the text is put together from a date and two git queries. A scripted runner takes the
 * place of git, so the outcome of both queries and the arguments asked for are under the test's
 * control. The last test uses the real, process-wide version, which is started ahead and then
 * shared.
 */
#include "config/Version.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <vector>

namespace velt {
namespace {

// Answers rev-parse and diff-index from a script and records what was asked.
struct FakeGit {
    GitOutcome head;
    GitOutcome diff;
    std::vector<QStringList> calls;

    // The returned function holds a pointer to this object, so the object must stay in place while
    // the runner is in use. Anything but rev-parse gets the diff answer.
    GitRunner runner() {
        return [this](const QStringList& arguments) {
            calls.push_back(arguments);
            return arguments.value(0) == QLatin1String("rev-parse") ? head : diff;
        };
    }
};

const QDate DAY(2026, 10, 2);

TEST(Version, PackagedVersionWinsAndGitIsNotRun) {
    FakeGit git;
    EXPECT_EQ(application_version("1-2026-09-21-92a1081f4", DAY, git.runner()), "1-2026-09-21-92a1081f4");
    EXPECT_TRUE(git.calls.empty());
}

TEST(Version, FormedFromRevisionDateAndTreeState) {
    const struct {
        const char* name;
        GitOutcome head;
        GitOutcome diff;
        const char* expected;
        // Without a usable revision there is nothing to compare, so diff-index must not be asked
        // and one call is expected. A diff-index that fails to finish counts as dirty: an unknown
        // tree is not reported as unchanged.
        size_t calls;
    } cases[] = {
        {"clean tree", {true, 0, "92a1081f4\n"}, {true, 0, {}}, "1-2026-10-02-92a1081f4", 2},
        {"uncommitted changes", {true, 0, "  92a1081f4 \r\n"}, {true, 1, {}}, "1-2026-10-02-92a1081f4-dirty", 2},
        {"diff-index did not finish", {true, 0, "92a1081f4\n"}, {false, -1, {}}, "1-2026-10-02-92a1081f4-dirty", 2},
        {"not a repository", {true, 128, "HEAD\n"}, {true, 0, {}}, "1-2026-10-02-uncommitted", 1},
        {"git missing", {false, -1, {}}, {true, 0, {}}, "1-2026-10-02-uncommitted", 1},
        {"git crashed", {false, 0, "92a"}, {true, 0, {}}, "1-2026-10-02-uncommitted", 1},
        {"empty answer", {true, 0, "\n"}, {true, 0, {}}, "1-2026-10-02-uncommitted", 1},
    };
    for (const auto& c : cases) {
        FakeGit git{c.head, c.diff, {}};
        EXPECT_EQ(application_version(QString(), DAY, git.runner()), c.expected) << c.name;
        ASSERT_EQ(git.calls.size(), c.calls) << c.name;
        EXPECT_EQ(git.calls[0], (QStringList{"rev-parse", "--short=9", "HEAD"})) << c.name;
        if (c.calls > 1) {
            EXPECT_EQ(git.calls[1], (QStringList{"diff-index", "--quiet", "HEAD", "--"})) << c.name;
        }
    }
}

TEST(Version, DateIsZeroPadded) {
    FakeGit git{{false, -1, {}}, {}, {}};
    EXPECT_EQ(application_version(QString(), QDate(2027, 1, 5), git.runner()), "1-2027-01-05-uncommitted");
}

TEST(Version, RealVersionHasTheDocumentedShapeAndIsComputedOnce) {
    // Formed on a thread of its own while the caller goes on; taken once, however often asked.
    begin_app_version();
    begin_app_version();
    const QString& version = app_version();
    begin_app_version();
    if (!packaged_version().isEmpty()) {
        EXPECT_EQ(version, packaged_version());
    } else {
        static const QRegularExpression shape(
            QStringLiteral("^1-\\d{4}-\\d{2}-\\d{2}-(uncommitted|[0-9a-f]{7,40}(-dirty)?)$"));
        EXPECT_TRUE(shape.match(version).hasMatch()) << version.toStdString();
    }
    // The same address, not just equal text: later calls must hand out the one stored string, so
    // references to it stay good.
    EXPECT_EQ(&app_version(), &version);
}

}  // namespace
}  // namespace velt
