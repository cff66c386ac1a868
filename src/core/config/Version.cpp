#include "config/Version.h"

#include "config/BuildConfig.h"
#include "config/Resources.h"

#include <QProcess>
#include <QThread>

#include <memory>
#include <mutex>
#include <optional>

namespace velt {

namespace {

// git answers these in well under a second; the bound only keeps a hung tool from
// holding up the start.
constexpr int GIT_TIMEOUT_MS = 10000;

// Blocks the caller until git ends or a wait runs out. The early returns hand back the defaults,
// ran false and exit code -1, so callers see a missing tool and a hung one alike.
GitOutcome run_git(const QString& root, const QStringList& arguments, bool keep_output) {
    QProcess process;
    if (!keep_output) process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), root} + arguments);
    GitOutcome outcome;
    if (!process.waitForStarted(GIT_TIMEOUT_MS)) return outcome;
    if (!process.waitForFinished(GIT_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(1000);
        return outcome;
    }
    // A crashed process also counts as finished, and its exit code means nothing, so only a normal
    // exit sets ran.
    outcome.ran = process.exitStatus() == QProcess::NormalExit;
    outcome.exit_code = process.exitCode();
    if (keep_output) outcome.output = process.readAllStandardOutput();
    return outcome;
}

}  // namespace

QString packaged_version() { return QString::fromUtf8(build::PACKAGED_VERSION); }

QString application_version(const QString& packaged, const QDate& today, const GitRunner& git) {
    if (!packaged.isEmpty()) return packaged;
    QString revision = QStringLiteral("uncommitted");
    const GitOutcome head = git({QStringLiteral("rev-parse"), QStringLiteral("--short=9"), QStringLiteral("HEAD")});
    // A directory outside a repository, or a repository without commits, gives a non-zero status
    // here and keeps "uncommitted".
    if (head.ran && head.exit_code == 0) {
        const QString id = QString::fromUtf8(head.output).trimmed();
        if (!id.isEmpty()) revision = id;
    }
    QString version = QStringLiteral("%1-%2-%3")
                          .arg(QLatin1String(VERSION_BASE), today.toString(QStringLiteral("yyyy-MM-dd")), revision);
    // The comparison needs a HEAD commit, so it is skipped when none was found.
    if (revision != QLatin1String("uncommitted")) {
        const GitOutcome diff = git({QStringLiteral("diff-index"), QStringLiteral("--quiet"), QStringLiteral("HEAD"),
                                     QStringLiteral("--")});
        // diff-index --quiet exits with 1 when tracked files differ. A failed run is marked dirty
        // too, so the plain form "1-{today}-{revision}" appears only after git has confirmed it.
        if (!diff.ran || diff.exit_code != 0) version += QStringLiteral("-dirty");
    }
    return version;
}

namespace {

QString application_version_on(const QDate& today) {
    const QString root = application_root();
    return application_version(packaged_version(), today, [&root](const QStringList& arguments) {
        // "git -C ''" would ask the repository of the working directory instead.
        if (root.isEmpty()) return GitOutcome{};
        // Only rev-parse's output is used; diff-index answers through its status alone.
        const bool keep_output = arguments.value(0) == QLatin1String("rev-parse");
        return run_git(root, arguments, keep_output);
    });
}

}  // namespace

QString application_version() { return application_version_on(QDate::currentDate()); }

namespace {

// Formed once, by whichever comes first: begin_app_version's thread or app_version.
struct VersionForming {
    ~VersionForming() {
        if (thread) thread->wait();
    }
    // Guards the fields: the forming thread writes `version`, the main thread reads it.
    std::mutex lock;
    std::unique_ptr<QThread> thread;
    std::optional<QString> version;
};

VersionForming& forming() {
    static VersionForming state;
    return state;
}

}  // namespace

void begin_app_version() {
    VersionForming& state = forming();
    const std::lock_guard lock(state.lock);
    if (state.thread || state.version) return;
    // The date is read here, not on the thread: the C library's time-zone set-up that it
    // runs is not safe beside the window's own use of local time.
    const QDate today = QDate::currentDate();
    // A QThread, not a bare std::thread: QProcess needs the event dispatcher it brings.
    state.thread.reset(QThread::create([&state, today] {
        QString version = application_version_on(today);
        const std::lock_guard lock(state.lock);
        state.version = std::move(version);
    }));
    state.thread->start();
}

const QString& app_version() {
    VersionForming& state = forming();
    std::unique_ptr<QThread> thread;
    {
        const std::lock_guard lock(state.lock);
        if (state.version && !state.thread) return *state.version;
        thread = std::move(state.thread);
    }
    if (thread) thread->wait();
    const std::lock_guard lock(state.lock);
    if (!state.version) state.version = application_version();
    return *state.version;
}

}  // namespace velt
