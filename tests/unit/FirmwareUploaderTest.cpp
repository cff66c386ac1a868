/*
 * Drives FirmwareUploader through upload, status, abort and install against a scripted module that
 * answers in process and logs the requests it gets. The fixture writes a 4000-byte archive to a
 * temporary directory and gathers progress reports. A test puts a module into some state, may bend
 * an answer through a tamper hook, runs an operation and compares error text, request log,
 * progress and final state. An upload goes begin, chunks, finish, while abort and install ask for
 * the status first and act on its answer. Logs and progress pile up within a test, so loops that
 * share a module note the log size beforehand.
 */
#include "firmware/FirmwareUploader.h"

#include "support/ScriptedFirmwareModule.h"
#include "support/SizedArchive.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velt {
namespace {

using test::ScriptedFirmwareModule;
using Progress = std::vector<std::pair<qint64, qint64>>;

// Edits the answer to the `occurrence`-th request (from 1) with this command.
ScriptedFirmwareModule::Tamper on_command(const std::string& command, int occurrence, std::function<void(Json&)> edit) {
    // The count lives behind a shared pointer because the lambda captures by value and is copied
    // into a std::function; copies of the hook then advance one common count.
    auto seen = std::make_shared<int>(0);
    return [=](int, const Json& request, Json& answer) {
        // The order of the two conditions matters: the count moves only for a matching command, so
        // occurrence 2 of "chunk" is the second chunk however many other requests came before. The
        // count runs on past the target, so the edit is applied once.
        if (request.value("command", std::string()) == command && ++*seen == occurrence) edit(answer);
    };
}

// Catches OperationError alone; another exception type escapes and makes the test fail by itself.
// An operation that succeeds yields a marker text, so a missing failure shows up as a readable
// mismatch.
template <typename Operation>
std::string error_of(Operation&& operation) {
    try {
        operation();
    } catch (const OperationError& error) {
        return error.what();
    }
    return "(no error)";
}

// The error's text and kind.
template <typename Operation>
std::pair<std::string, std::optional<OperationError::Kind>> failure_of(Operation&& operation) {
    try {
        operation();
    } catch (const OperationError& error) {
        return {error.what(), error.kind()};
    }
    // Without an error there is no kind, and an empty optional compares unequal to each real kind.
    return {"(no error)", std::nullopt};
}

// Builds the expected log entries as "offset:size", starting at `from` and stopping before `size`.
// For 0 and 4000 this gives seven entries of 512 and a last "3584:416"; when `from` equals `size`
// the list is empty.
QStringList chunk_list(qint64 from, qint64 size) {
    QStringList out;
    for (qint64 offset = from; offset < size; offset += CHUNK_SIZE) {
        out << QStringLiteral("%1:%2").arg(offset).arg(std::min<qint64>(CHUNK_SIZE, size - offset));
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so a test may delete or shrink the archive file
// without disturbing the others. The initializers run in declaration order: `dir` and `archive`
// must stay above `path`, and `archive` above `transfer_id`.
class FirmwareUploaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScriptedFirmwareModule module;
    Progress progress;
    std::string archive = test::plain_archive_of_size(4000, "1.4.0");
    QString path = test::VlpBuilder::write(dir, QStringLiteral("app.vlp"), archive);
    // The id is worked out here from the digest, as its first 16 hex digits, so the tests do not
    // lean on ArchiveInfo::transfer_id() for the expected value.
    std::string transfer_id = test::sha256_hex(archive).substr(0, 16);

    // A module whose status reports `state` (with `status_members` on top), and whose
    // first answer to the follow-up command is bent by `edit`.
    struct Refusal {
        std::string state;
        Json status_members;
        // Left empty when the status answer alone must cause the refusal.
        std::function<void(Json&)> edit;
        std::string message;
        QStringList commands;  // what reached the module
    };

    // Runs each case on a module of its own, so the command log and the occurrence count start
    // from zero. `command` names the follow-up request whose answer is edited, and `operation` is
    // the uploader call under test.
    void expect_refusals(const std::vector<Refusal>& cases, const std::string& command,
                         const std::function<void(FirmwareUploader&)>& operation) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message + " in " + c.state);
            ScriptedFirmwareModule refusing;
            refusing.hold(archive, c.state, 100);
            // Must follow hold(), which gives the module its archive; the case's own members, such
            // as a malformed id, are then laid over that status.
            refusing.set_state(c.state, c.status_members);
            // An empty std::function must not be installed: calling it throws
            // std::bad_function_call, which error_of does not catch.
            if (c.edit) refusing.set_tamper(on_command(command, 1, c.edit));
            FirmwareUploader uploader(refusing.request_function());
            EXPECT_EQ(error_of([&] { operation(uploader); }), c.message);
            // The whole log is compared, so a case listing just "status" also proves that no abort
            // or install request went out after the refusal.
            EXPECT_EQ(refusing.commands(), c.commands);
        }
    }

    // The callback keeps a pointer to the fixture and appends to its `progress`, so two uploaders
    // made in one test write to the same list unless the test clears it in between.
    FirmwareUploader make_uploader() {
        return FirmwareUploader(module.request_function(), [this](qint64 offset, qint64 size) {
            progress.emplace_back(offset, size);
        });
    }
};

TEST_F(FirmwareUploaderTest, FreshUploadSendsEveryChunkAndLeavesTheModuleReady) {
    FirmwareUploader uploader = make_uploader();
    // Before the first answer there is no last state at all, not an empty text.
    EXPECT_FALSE(uploader.last_state());
    const ArchiveInfo info = uploader.upload(path);

    EXPECT_EQ(info.size, 4000);
    EXPECT_EQ(info.transfer_id(), transfer_id);
    EXPECT_EQ(info.version, "1.4.0");
    EXPECT_EQ(uploader.last_state(), "ready");
    // The module checked every offset, the strict base64 form and the digest over all bytes.
    EXPECT_EQ(module.state(), "ready");
    EXPECT_EQ(module.chunks(), chunk_list(0, 4000));

    const auto requests = module.requests();
    // One begin, eight chunks (seven of 512 bytes and one of 416) and one finish.
    ASSERT_EQ(requests.size(), 10u);
    // Comparing the compact text rather than the parsed value pins the member order and the
    // spacing of the request too.
    EXPECT_EQ(to_compact_json(requests.front()),
              R"({"command":"begin","size":4000,"sha256":")" + info.sha256 + R"("})");
    const std::string first_data = QByteArray::fromStdString(archive.substr(0, 512)).toBase64().toStdString();
    EXPECT_EQ(to_compact_json(requests[1]),
              R"({"command":"chunk","id":")" + transfer_id + R"(","offset":0,"data":")" + first_data + R"("})");
    EXPECT_EQ(first_data.back(), '=');  // 512 bytes leave a padded final group
    EXPECT_EQ(to_compact_json(requests.back()), R"({"command":"finish","id":")" + transfer_id + R"("})");

    // Nine reports are expected for eight chunks: the offsets 0, 512 and so on up to 3584, then
    // 4000 of 4000 to close.
    Progress expected;
    for (qint64 offset = 0; offset < 4000; offset += 512) expected.emplace_back(offset, 4000);
    expected.emplace_back(4000, 4000);
    EXPECT_EQ(progress, expected);
}

TEST_F(FirmwareUploaderTest, ResumesWhereTheModuleStoppedReceiving) {
    // The held counts cover a chunk boundary, a count between boundaries, a single missing byte
    // and a complete archive. Sending goes on from the exact held offset and is not rounded to a
    // multiple of 512: from 1000, five full chunks reach 3560 and the last carries 440 bytes.
    const struct {
        qint64 held;
        QStringList chunks;
    } cases[] = {
        {1024, {"1024:512", "1536:512", "2048:512", "2560:512", "3072:512", "3584:416"}},
        {1000, {"1000:512", "1512:512", "2024:512", "2536:512", "3048:512", "3560:440"}},
        {3999, {"3999:1"}},
        {4000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        module.hold(archive, "receiving", c.held);
        // The module is shared by the cases and its log keeps growing, so the requests of this
        // case are found by difference.
        const qsizetype before = module.requests().size();
        progress.clear();
        FirmwareUploader uploader = make_uploader();
        uploader.upload(path);

        // Takes the last entries of the log, as many as this case expects. For the complete
        // archive that is an empty tail, which matches trivially; the request count below is what
        // proves that no chunk was sent.
        EXPECT_EQ(module.chunks().mid(module.chunks().size() - c.chunks.size()), c.chunks);
        EXPECT_EQ(static_cast<qsizetype>(module.requests().size()) - before, c.chunks.size() + 2);  // begin, finish
        EXPECT_EQ(module.commands().back(), "finish");
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), std::make_pair(c.held, qint64{4000}));
        EXPECT_EQ(progress.back(), std::make_pair(qint64{4000}, qint64{4000}));
        // One report for the resume point and one more for each chunk. With 4000 bytes held a
        // single report is both first and last.
        EXPECT_EQ(progress.size(), static_cast<size_t>(c.chunks.size()) + 1);
        EXPECT_EQ(uploader.last_state(), "ready");
        EXPECT_EQ(module.state(), "ready");
        module.set_state("idle");
    }
}

// When the answer to begin already says ready or installed at the full offset, the upload ends
// there: no chunk and no finish, but still one full progress report. The reported state is kept,
// so a caller can tell an installed archive from one that is merely ready.
TEST_F(FirmwareUploaderTest, ArchiveTheModuleAlreadyHoldsIsNotSentAgain) {
    for (const std::string state : {"ready", "installed"}) {
        SCOPED_TRACE(state);
        module.hold(archive, state, 4000);
        const qsizetype before = module.requests().size();
        progress.clear();
        FirmwareUploader uploader = make_uploader();
        uploader.upload(path);
        EXPECT_EQ(module.commands().mid(before), QStringList{"begin"});
        EXPECT_EQ(progress, (Progress{{4000, 4000}}));
        EXPECT_EQ(uploader.last_state(), state);
    }
}

TEST_F(FirmwareUploaderTest, InconsistentUploadAnswersFailWithTheirMessage) {
    // The value is copied into the returned lambda, since the edit runs long after this call. The
    // name stays a bare pointer, which is enough for the string literals passed here.
    const auto set = [](const char* name, Json value) {
        return [name, value](Json& answer) { answer[name] = value; };
    };
    const auto drop = [](const char* name) { return [name](Json& answer) { answer.erase(name); }; };
    // Each row bends one answer, picked by command and occurrence. Several offsets would pass
    // under a lax conversion: 512.5 cut to a whole number is the 512 expected after the first
    // chunk, and 2^64-1 becomes -1 as a signed 64-bit value. A size of 4000.0 is refused although
    // it equals 4000 numerically, so the number's type counts. The third chunk starts at 1024 and
    // has to be answered with 1536; both a repeated and a skipped offset name the received and the
    // expected value.
    const struct {
        const char* what;
        std::string command;
        int occurrence;
        std::function<void(Json&)> edit;
        std::string message;
    } cases[] = {
        {"begin ready short", "begin", 1, [](Json& a) { a["state"] = "ready"; }, "completed firmware response has an invalid offset"},
        {"begin installed short", "begin", 1, [](Json& a) { a["state"] = "installed"; a["offset"] = 3999; },
         "completed firmware response has an invalid offset"},
        {"begin idle", "begin", 1, set("state", "idle"), "unexpected firmware state: 'idle'"},
        {"begin busy", "begin", 1, set("state", "busy"), "unexpected firmware state: 'busy'"},
        {"state missing", "begin", 1, drop("state"), "unexpected firmware state: <missing>"},
        {"state number", "begin", 1, set("state", 5), "unexpected firmware state: 5"},
        {"state null", "begin", 1, set("state", nullptr), "unexpected firmware state: null"},
        {"state with quote", "begin", 1, set("state", "it's\n"), "unexpected firmware state: 'it\\'s\\u000a'"},
        {"other id", "begin", 1, set("id", "ffffffffffffffff"), "firmware response does not match the archive"},
        {"id missing", "begin", 1, drop("id"), "firmware response does not match the archive"},
        {"other size", "begin", 1, set("size", 3999), "firmware response does not match the archive"},
        {"size as real", "begin", 1, set("size", 4000.0), "firmware response does not match the archive"},
        {"size missing", "begin", 1, drop("size"), "firmware response does not match the archive"},
        {"offset missing", "begin", 1, drop("offset"), "invalid firmware offset in device response"},
        {"offset negative", "begin", 1, set("offset", -1), "invalid firmware offset in device response"},
        {"offset beyond size", "begin", 1, set("offset", 4001), "invalid firmware offset in device response"},
        {"offset text", "begin", 1, set("offset", "0"), "invalid firmware offset in device response"},
        {"offset 2^64-1", "begin", 1, set("offset", Json::parse("18446744073709551615")),
         "invalid firmware offset in device response"},
        {"offset beyond 64 bits", "begin", 1, set("offset", Json::parse("18446744073709551616")),
         "invalid firmware offset in device response"},
        {"chunk fraction", "chunk", 2, set("offset", 1024.5), "invalid firmware offset in device response"},
        {"chunk 512.5", "chunk", 1, set("offset", 512.5), "invalid firmware offset in device response"},
        {"chunk boolean", "chunk", 1, set("offset", true), "invalid firmware offset in device response"},
        {"chunk ready", "chunk", 3, set("state", "ready"), "unexpected firmware state: 'ready'"},
        {"chunk repeats offset", "chunk", 3, set("offset", 1024), "device returned firmware offset 1024, expected 1536"},
        {"chunk skips ahead", "chunk", 1, set("offset", 1024), "device returned firmware offset 1024, expected 512"},
        {"chunk rejected", "chunk", 2, [](Json& a) { a = Json{{"state", "error"}, {"error", "flash write failed"}}; },
         "device rejected firmware request: flash write failed"},
        {"error without text", "begin", 1, [](Json& a) { a = Json{{"state", "error"}}; },
         "device rejected firmware request: unknown error"},
        {"finish receiving", "finish", 1, set("state", "receiving"), "unexpected firmware state: 'receiving'"},
        {"finish short", "finish", 1, set("offset", 3584), "completed firmware response has an invalid offset"},
        {"finish other id", "finish", 1, set("id", "0000000000000000"), "firmware response does not match the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFirmwareModule fresh;
        fresh.set_tamper(on_command(c.command, c.occurrence, c.edit));
        FirmwareUploader uploader(fresh.request_function());
        const auto [message, kind] = failure_of([&] { uploader.upload(path); });
        EXPECT_EQ(message, c.message);
        // A module that says no is told apart from one whose answer does not fit.
        const bool refusal = message.rfind("device rejected", 0) == 0;
        EXPECT_EQ(kind, refusal ? OperationError::Kind::Refused : OperationError::Kind::InvalidAnswer);
        // Nothing is sent after the faulty answer.
        const QStringList commands = fresh.commands();
        // For the third chunk, say, exactly three chunk requests are logged and a chunk is the
        // last command: the faulty one is neither repeated nor followed by finish.
        EXPECT_EQ(commands.count(QString::fromStdString(c.command)), c.occurrence);
        EXPECT_EQ(commands.back(), QString::fromStdString(c.command));
    }
}

TEST_F(FirmwareUploaderTest, FailedUploadLeavesTheModuleResumable) {
    // begin, three chunks, then the transport gives up on the fourth chunk.
    module.fail_at(5, QStringLiteral("firmware request timed out after 5 attempts: chunk"));
    FirmwareUploader first = make_uploader();
    EXPECT_EQ(error_of([&] { first.upload(path); }), "firmware request timed out after 5 attempts: chunk");
    EXPECT_EQ(module.state(), "receiving");
    // Three accepted chunks of 512 bytes; the bytes of the failed fourth are not counted.
    EXPECT_EQ(module.held_bytes(), 1536);

    progress.clear();
    FirmwareUploader second = make_uploader();
    second.upload(path);
    EXPECT_EQ(progress.front(), std::make_pair(qint64{1536}, qint64{4000}));
    // The first attempt left four log entries, since the failed chunk at 1536 was logged although
    // its bytes were not kept. The second attempt therefore starts at index 4 and sends offset
    // 1536 again.
    EXPECT_EQ(module.chunks().mid(4), chunk_list(1536, 4000));
    EXPECT_EQ(module.state(), "ready");
}

// A protected archive gives no version to the uploader, so the field stays empty and the upload
// must go through without it.
TEST_F(FirmwareUploaderTest, ProtectedArchiveIsUploadedLikeAPlainOne) {
    const std::string bytes = test::VlpBuilder::protected_archive(1000, test::pattern_bytes(1440));
    const QString protected_path = test::VlpBuilder::write(dir, QStringLiteral("sealed.vlp"), bytes);
    FirmwareUploader uploader = make_uploader();
    const ArchiveInfo info = uploader.upload(protected_path);
    EXPECT_FALSE(info.version);
    // The size is that of the whole file, 60 bytes more than the 1440-byte pattern put into it.
    // The chunks come out as 512, 512 and 476 bytes.
    EXPECT_EQ(info.size, 1500);
    EXPECT_EQ(module.requests().front(), (Json{{"command", "begin"}, {"size", 1500}, {"sha256", info.sha256}}));
    EXPECT_EQ(module.chunks(), chunk_list(0, 1500));
    EXPECT_EQ(module.state(), "ready");
    EXPECT_EQ(uploader.last_state(), "ready");
}

TEST_F(FirmwareUploaderTest, ArchiveProblemsEndTheUpload) {
    // Refused by validation: nothing reaches the module.
    const QString empty = test::VlpBuilder::write(dir, QStringLiteral("empty.vlp"), "");
    FirmwareUploader uploader = make_uploader();
    EXPECT_EQ(error_of([&] { uploader.upload(empty); }), "invalid VLP archive size");
    EXPECT_TRUE(module.requests().empty());

    // Removed after validation: the system's reason is the message.
    ScriptedFirmwareModule removing;
    // The hook runs while begin is being answered, after the file passed validation but before its
    // first chunk is read. That makes the later read fail, and no chunk follows.
    removing.set_tamper(on_command("begin", 1, [this](Json&) { QFile::remove(path); }));
    FirmwareUploader second(removing.request_function());
    EXPECT_EQ(error_of([&] { second.upload(path); }), "No such file or directory");
    EXPECT_EQ(removing.commands(), QStringList{"begin"});
}

TEST_F(FirmwareUploaderTest, ArchiveThatShrinksDuringTheUploadIsNotFinished) {
    // After the cut to 1000 bytes, the second chunk at offset 512 finds 488 bytes instead of 512,
    // which is how the change is noticed.
    module.set_tamper(on_command("chunk", 1, [this](Json&) { QFile::resize(path, 1000); }));
    FirmwareUploader uploader = make_uploader();
    EXPECT_EQ(error_of([&] { uploader.upload(path); }), "VLP archive changed during upload");
    // The second chunk would have been cut short; it is not sent at all.
    EXPECT_EQ(module.commands(), (QStringList{"begin", "chunk"}));
}

TEST_F(FirmwareUploaderTest, StatusAcceptsTheFiveStatesOnly) {
    for (const std::string state : {"idle", "receiving", "ready", "installed", "rolled_back"}) {
        // Handed back exactly as received, members the uploader does not read included.
        const Json reply{{"request_id", "0badc0de"}, {"state", state}, {"extra", Json::array({1})}};
        ScriptedFirmwareModule answering;
        // This hook replaces each answer whole, without looking at the command, so the module's
        // own state plays no part.
        answering.set_tamper([reply](int, const Json&, Json& answer) { answer = reply; });
        FirmwareUploader uploader(answering.request_function());
        EXPECT_EQ(uploader.status(), reply) << state;
        EXPECT_EQ(answering.requests(), (std::vector<Json>{Json{{"command", "status"}}}));
    }
    module.set_state("busy");
    FirmwareUploader uploader = make_uploader();
    EXPECT_EQ(error_of([&] { uploader.status(); }), "unexpected firmware state: 'busy'");
    module.set_state("error", Json{{"error", "flash busy"}});
    EXPECT_EQ(error_of([&] { uploader.status(); }), "device rejected firmware request: flash busy");
    // A null error text is treated like an absent one, while another non-text value such as 17 is
    // shown as it stands.
    module.set_state("error", Json{{"error", nullptr}});
    EXPECT_EQ(error_of([&] { uploader.status(); }), "device rejected firmware request: unknown error");
    module.set_state("error", Json{{"error", 17}});
    EXPECT_EQ(error_of([&] { uploader.status(); }), "device rejected firmware request: 17");
    // Asking for the status reports no progress, even through an uploader that has a callback.
    EXPECT_TRUE(progress.empty());
}

TEST_F(FirmwareUploaderTest, AbortRemovesOnlyPendingArchives) {
    // Idle: the status answer is the result, nothing else is sent.
    FirmwareUploader uploader = make_uploader();
    EXPECT_EQ(uploader.abort(), (Json{{"state", "idle"}}));
    EXPECT_EQ(module.commands(), QStringList{"status"});

    for (const std::string state : {"receiving", "ready"}) {
        SCOPED_TRACE(state);
        ScriptedFirmwareModule holding;
        // Half an archive is held in both states, so abort has to go by the state and not by the
        // byte count.
        holding.hold(archive, state, 2048);
        FirmwareUploader aborting(holding.request_function());
        EXPECT_EQ(aborting.abort(), (Json{{"state", "idle"}}));
        // This uploader never saw the archive file, so the id in the abort request can only come
        // from the status answer.
        EXPECT_EQ(holding.requests().back(), (Json{{"command", "abort"}, {"id", transfer_id}}));
        EXPECT_EQ(holding.state(), "idle");
    }

    // The first four rows end at the status: an installed or rolled back archive is out of reach,
    // and the id must be a text of 16 digits, so 15 digits or a bare number will not do. In the
    // last two rows the abort is sent, but its answer is neither idle nor free of an error.
    expect_refusals({
        {"installed", Json::object(), {}, "installed firmware cannot be removed", {"status"}},
        {"rolled_back", Json{{"reason", "boot loop"}}, {}, "installed firmware cannot be removed", {"status"}},
        {"ready", Json{{"id", "0123456789abcde"}}, {}, "device status does not contain a valid transfer id", {"status"}},
        {"ready", Json{{"id", 12345678901234567}}, {}, "device status does not contain a valid transfer id", {"status"}},
        {"receiving", Json::object(), [](Json& a) { a["state"] = "receiving"; },
         "unexpected firmware state after abort", {"status", "abort"}},
        {"receiving", Json::object(), [](Json& a) { a = Json{{"state", "error"}, {"error", "locked"}}; },
         "device rejected firmware request: locked", {"status", "abort"}},
        },
        "abort", [](FirmwareUploader& uploader) { uploader.abort(); });
}

TEST_F(FirmwareUploaderTest, InstallInstallsTheReadyArchiveOnce) {
    module.hold(archive, "ready", 4000);
    module.set_install_version("3.0.1");
    FirmwareUploader uploader = make_uploader();
    // The expected value is the complete answer to install, so state, id and version all reach the
    // caller.
    EXPECT_EQ(uploader.install(), (Json{{"state", "installed"}, {"id", transfer_id}, {"version", "3.0.1"}}));
    EXPECT_EQ(module.requests().back(), (Json{{"command", "install"}, {"id", transfer_id}}));

    // Installing again succeeds at once with the status answer.
    const qsizetype before = module.requests().size();
    const Json again = uploader.install();
    // Seeing "installed" in the status is enough; a second install request would make a harmless
    // repeat depend on the module.
    EXPECT_EQ(module.commands().mid(before), QStringList{"status"});
    EXPECT_EQ(again.value("state", ""), "installed");
    EXPECT_EQ(again.value("version", ""), "3.0.1");
}

TEST_F(FirmwareUploaderTest, InstallRefusesWhatCannotBeInstalled) {
    // The status must show a ready archive with a 16-digit id before install is sent; 17 digits
    // are refused. An installed status is accepted only with a version that is non-empty text. The
    // answer to install is then held to the same id, the state "installed" and a non-empty
    // version. A rollback reports its reason, or a fallback text when none is given.
    expect_refusals({
        {"idle", Json::object(), {}, "firmware archive is not ready for installation", {"status"}},
        {"receiving", Json::object(), {}, "firmware archive is not ready for installation", {"status"}},
        {"rolled_back", Json{{"reason", "watchdog reset"}}, {}, "firmware was rolled back: watchdog reset", {"status"}},
        {"rolled_back", Json::object(), {}, "firmware was rolled back: unknown startup failure", {"status"}},
        {"installed", Json{{"version", ""}}, {}, "installed firmware status has no version", {"status"}},
        {"installed", Json{{"version", 2}}, {}, "installed firmware status has no version", {"status"}},
        {"installed", Json{{"id", nullptr}}, {}, "device status does not contain a valid transfer id", {"status"}},
        {"ready", Json{{"id", "0123456789abcdef0"}}, {}, "device status does not contain a valid transfer id",
         {"status"}},
        {"ready", Json::object(), [](Json& a) { a["id"] = "ffffffffffffffff"; }, "invalid firmware install response",
         {"status", "install"}},
        {"ready", Json::object(), [](Json& a) { a["state"] = "ready"; }, "invalid firmware install response",
         {"status", "install"}},
        {"ready", Json::object(), [](Json& a) { a.erase("version"); }, "firmware install response has no version",
         {"status", "install"}},
        {"ready", Json::object(), [](Json& a) { a["version"] = ""; }, "firmware install response has no version",
         {"status", "install"}},
        {"ready", Json::object(), [](Json& a) { a = Json{{"state", "error"}}; },
         "device rejected firmware request: unknown error", {"status", "install"}},
        },
        "install", [](FirmwareUploader& uploader) { uploader.install(); });
}

TEST(FirmwareStateLiteral, TextsQuotedOtherValuesCompact) {
    // Text is put in single quotes with backslashes doubled and invisible characters escaped,
    // while a printable letter such as é stays readable. The quotes separate an empty text from a
    // missing member, and the text "false" from the boolean. An answer that is no object counts as
    // having no state.
    const struct {
        Json answer;
        const char* literal;
    } cases[] = {
        {Json{{"state", "busy"}}, "'busy'"},
        {Json{{"state", "a\\b"}}, "'a\\\\b'"},
        {Json{{"state", "\xe2\x80\xae" "ydaer"}}, "'\\u202eydaer'"},  // a direction override stays visible
        {Json{{"state", "\xc3\xa9t\xc3\xa9"}}, "'\xc3\xa9t\xc3\xa9'"},
        {Json{{"state", ""}}, "''"},
        {Json{{"state", Json::array({"ready"})}}, "[\"ready\"]"},
        {Json{{"state", false}}, "false"},
        {Json::object(), "<missing>"},
        {Json::array(), "<missing>"},
    };
    for (const auto& c : cases) EXPECT_EQ(firmware_state_literal(c.answer).toStdString(), c.literal) << c.literal;
}

}  // namespace
}  // namespace velt
