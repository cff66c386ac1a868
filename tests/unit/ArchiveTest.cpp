/*
 * Checks the firmware archive validator with a table of small changes to one valid archive, then
 * with files on disk and archives kept in the source tree. A row holds a Make, a function that
 * returns its bytes when the test calls it; outcome() turns the validator's result into a string,
 * empty for an accepted archive, which is compared with the expected message. Since an archive can
 * break several rules at once, the expected message also fixes the order of the checks. The
 * helpers that change the second record rely on the order in which base() adds its files.
 */
#include "firmware/Archive.h"
#include "support/VlpBuilder.h"
#include "util/OperationError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velt {
namespace {

using test::be32;
using test::pattern_bytes;
using test::sha256_hex;
using test::VlpBuilder;

// The messages are spelled out here and not taken from the validator, so a change of wording there
// fails these tests. Rows without the prefix mark compare the whole string.
const std::string SIZE = "invalid VLP archive size";
const std::string INCOMPLETE = "incomplete protected VLP archive";
const std::string PROTECTED_HEADER = "invalid protected VLP header";
const std::string END = "unexpected end of VLP archive";
const std::string MAGIC = "invalid VLP archive magic";
const std::string MANIFEST_SIZE = "invalid VLP manifest size";
const std::string MANIFEST_DIGEST = "VLP manifest digest mismatch";
const std::string MANIFEST = "invalid VLP manifest: ";  // followed by the parser's description
const std::string FORMAT = "unsupported VLP manifest format";
const std::string VERSION = "invalid VLP firmware version";
const std::string ENTRY = "invalid VLP entry module";
const std::string FILE_LIST = "invalid VLP file list";
const std::string RECORD = "invalid VLP file record";
const std::string PATH = "invalid VLP file path";
const std::string FILE_SIZE = "invalid VLP file size";
const std::string FILE_DIGEST = "invalid VLP file digest";
const std::string TOO_LARGE = "VLP payload is too large";
const std::string ENTRY_MISSING = "VLP entry module is missing";
const std::string TRAILING = "trailing data in VLP archive";
const std::string VALID;  // no error

// Only OperationError is turned into text. An unrelated exception leaves this function, and
// GoogleTest reports it as a failure instead of comparing it with an expected message.
std::string outcome(std::string_view bytes) {
    try {
        validate_archive_bytes(bytes);
        return VALID;
    } catch (const OperationError& e) {
        return e.what();
    }
}

// Entry app.main, its file first (700 bytes: more than one 512-byte piece), then a helper module.
VlpBuilder base() {
    // Many rows lean on these values. Record 0 satisfies the entry, so record 1 can be renamed
    // freely; the sizes 700 and 30 differ, so the text "size":30 finds record 1 alone; and the
    // payloads total 730 bytes, far below the limit of 524288.
    VlpBuilder builder;
    builder.version("2.1.0")
        .entry("app.main")
        .file("app/main.py", pattern_bytes(700, 1))
        .file("lib/util.py", pattern_bytes(30, 2));
    return builder;
}

using Make = std::function<std::string()>;

Make edited(std::function<void(VlpBuilder&)> edit) {
    // The lambda keeps its own copy of the edit and starts from a fresh base() on each call, so no
    // row sees another's changes. build() runs after the edit, so changed members are covered by
    // the length and digest it writes, unless the edit replaces those too.
    return [edit] {
        VlpBuilder builder = base();
        edit(builder);
        return builder.build();
    };
}

// The content is made together with the table, not when the row runs, and stays in memory as long
// as the table does, including the rows of MAX_ARCHIVE_SIZE bytes.
Make bytes(std::string content) {
    return [content] { return content; };
}

// Replaces one piece of the serialized manifest (for numbers no JSON value here can hold).
Make manifest_replaced(std::string from, std::string to) {
    // Only the first occurrence is replaced, so the piece must be chosen to hit the right place:
    // "{" is the brace that opens the manifest, and "size":30 passes over the first record's 700.
    return edited([from, to](VlpBuilder& b) {
        std::string text = b.manifest_bytes();
        const size_t at = text.find(from);
        // With npos, replace() would throw out_of_range without saying which piece was absent.
        // This names it, for the day base() or the serialization changes.
        if (at == std::string::npos) throw std::logic_error("fixture: " + from + " not in the manifest");
        // The new text gets a matching length and digest, which is why a broken manifest reaches
        // the parser and ends in MANIFEST, not in MANIFEST_DIGEST.
        b.manifest_text(text.replace(at, from.size(), to));
    });
}

// A manifest padded with an ignored member to exactly `size` bytes.
Make manifest_of_size(size_t size) {
    return edited([size](VlpBuilder& b) {
        b.manifest()["pad"] = "";
        // Measured with the empty pad in place, so its key, quotes and comma are counted and each
        // 'p' then adds one byte. If the length were 300, a size of 16384 would take 16084 of
        // them. The size must not be below the length, or the unsigned subtraction wraps.
        const size_t length = b.manifest_bytes().size();
        b.manifest()["pad"] = std::string(size - length, 'p');
    });
}

// Record 1 is lib/util.py. Only its manifest entry changes, while its 30 payload bytes stay: a
// size of 5000 asks for more than is left and ends in END. The member name is kept as a pointer,
// so it has to be a literal or live as long as the table.
Make second_record(const char* member, Json value) {
    return edited([member, value](VlpBuilder& b) { b.manifest()["files"][1][member] = value; });
}

Make second_path(Json path) { return second_record("path", std::move(path)); }

// total_size includes the header, so asking for 200 bytes gives an archive of 200 whatever
// inner_size says; that number is only written into the header and need not fit the body. A total
// below PROTECTED_HEADER_SIZE would wrap in the subtraction.
std::string protected_bytes(std::uint32_t inner_size, size_t total_size) {
    return VlpBuilder::protected_archive(inner_size, pattern_bytes(total_size - PROTECTED_HEADER_SIZE, 9));
}

// One row of the table. The name appears in the failure report, and prefix has a default so that
// rows comparing the whole message can leave it out.
struct Case {
    const char* name;
    Make archive;
    std::string expected;
    bool prefix = false;  // the message only has to begin with `expected`
};

// Many rows come in pairs around a limit, such as versions of 64 and 65 characters. The protected
// limit 540712 is the sum of a plain archive's parts at their largest: 40 header bytes + 16384
// manifest bytes + 524288 payload bytes. The lower one, 40, is that header alone.
const std::vector<Case>& cases() {
    // The order the rows establish is: total size, framing, manifest size, manifest digest, JSON,
    // format, version, entry, file list; then for each record its path, size and digest text, the
    // running total and the payload; last the entry file and trailing bytes. A row that breaks two
    // rules expects the message of the earlier one.
    static const std::vector<Case> table = {
        // Size and framing.
        {"empty file", bytes(""), SIZE},
        {"one byte over the largest archive", bytes(std::string(MAX_ARCHIVE_SIZE + 1, 'V')), SIZE},
        {"largest protected archive", bytes(protected_bytes(40, MAX_ARCHIVE_SIZE)), VALID},
        {"largest plain size passes the size step", bytes(std::string(MAX_ARCHIVE_SIZE, '\0')), MAGIC},
        {"protected of exactly 60 bytes", bytes(protected_bytes(40, 60)), INCOMPLETE},
        {"protected magic alone", bytes("VLX1"), INCOMPLETE},
        {"protected of 61 bytes, inner size 40", bytes(protected_bytes(40, 61)), VALID},
        {"protected header bytes are not examined", bytes("VLX1" + be32(40) + std::string(53, '\xff')), VALID},
        {"protected inner size 39", bytes(protected_bytes(39, 200)), PROTECTED_HEADER},
        {"protected inner size 540712", bytes(protected_bytes(540712, 200)), VALID},
        {"protected inner size 540713", bytes(protected_bytes(540713, 200)), PROTECTED_HEADER},
        {"protected inner size 4 GiB", bytes(protected_bytes(0xffffffffu, 200)), PROTECTED_HEADER},
        {"plain protected body is still opaque", [] { return base().build_protected(); }, VALID},
        {"ten bytes not beginning with VLX1", bytes("VLP1" + be32(20) + "ab"), END},
        {"three bytes of the protected magic", bytes("VLX"), END},
        {"header one byte short", [] { return base().build().substr(0, 39); }, END},
        {"magic VLP2", edited([](VlpBuilder& b) { b.magic("VLP2"); }), MAGIC},
        {"magic in lower case", edited([](VlpBuilder& b) { b.magic("vlp1"); }), MAGIC},
        {"manifest size 0", edited([](VlpBuilder& b) { b.declared_manifest_size(0); }), MANIFEST_SIZE},
        {"manifest size 16385", edited([](VlpBuilder& b) { b.declared_manifest_size(16385); }), MANIFEST_SIZE},
        {"manifest size 4 GiB", edited([](VlpBuilder& b) { b.declared_manifest_size(0xffffffffu); }), MANIFEST_SIZE},
        {"manifest of 16384 bytes", manifest_of_size(MAX_MANIFEST_SIZE), VALID},
        {"manifest of 16385 bytes", manifest_of_size(MAX_MANIFEST_SIZE + 1), MANIFEST_SIZE},
        {"manifest size 16384 beyond the end", edited([](VlpBuilder& b) { b.declared_manifest_size(16384); }), END},
        {"manifest cut short", [] { return base().build().substr(0, 60); }, END},
        {"manifest digest of other bytes",
         edited([](VlpBuilder& b) { b.manifest_digest(test::sha256_raw("{}")); }), MANIFEST_DIGEST},
        {"manifest digest checked before parsing",
         edited([](VlpBuilder& b) { b.manifest_text("{").manifest_digest(std::string(32, '\0')); }), MANIFEST_DIGEST},

        // Manifest text.
        {"manifest not JSON", edited([](VlpBuilder& b) { b.manifest_text("{\"format\":1,"); }), MANIFEST, true},
        {"manifest blank", edited([](VlpBuilder& b) { b.manifest_text(" "); }), MANIFEST, true},
        {"manifest with text after the object", manifest_replaced("]}", "]} x"), MANIFEST, true},
        {"invalid UTF-8 byte in a string", manifest_replaced("2.1.0", "2.1\xff"), MANIFEST, true},
        {"overlong UTF-8 form", manifest_replaced("2.1.0", "2.1\xc0\xae"), MANIFEST, true},
        {"UTF-8 encoded surrogate", manifest_replaced("2.1.0", "2.1\xed\xa0\x80"), MANIFEST, true},
        {"UTF-8 cut inside a character", manifest_replaced("2.1.0\"", "2.1\xe2\x82\""), MANIFEST, true},
        {"lone surrogate escape", manifest_replaced("2.1.0", "2.1\\ud800"), MANIFEST, true},
        {"nesting deeper than the parser allows",
         manifest_replaced("{", "{\"x\":" + std::string(300, '[') + std::string(300, ']') + ","), MANIFEST, true},
        {"manifest an array", edited([](VlpBuilder& b) { b.manifest_text("[1]"); }), FORMAT},
        {"format 2", edited([](VlpBuilder& b) { b.manifest()["format"] = 2; }), FORMAT},
        {"format missing", edited([](VlpBuilder& b) { b.manifest().erase("format"); }), FORMAT},
        {"format as text", edited([](VlpBuilder& b) { b.manifest()["format"] = "1"; }), FORMAT},
        {"format true", edited([](VlpBuilder& b) { b.manifest()["format"] = true; }), FORMAT},
        {"format beyond 64 bits", manifest_replaced("\"format\":1", "\"format\":100000000000000000001"), FORMAT},
        {"format 1.0 is the number 1", edited([](VlpBuilder& b) { b.manifest()["format"] = 1.0; }), VALID},
        {"unknown members are ignored", edited([](VlpBuilder& b) { b.manifest()["notes"] = {{"a", 1}}; }), VALID},
        {"format checked before version",
         edited([](VlpBuilder& b) { b.manifest()["format"] = 2; b.manifest().erase("version"); }), FORMAT},

        // Version and entry.
        {"version of 64 characters", edited([](VlpBuilder& b) { b.version(std::string(64, 'v')); }), VALID},
        {"version of 65 characters", edited([](VlpBuilder& b) { b.version(std::string(65, 'v')); }), VERSION},
        {"version of 64 two-byte characters", edited([](VlpBuilder& b) {
             // Each pair of bytes is one character, so this version has 64 characters in 128
             // bytes. Its acceptance shows that the limit counts characters, not bytes.
             std::string v;
             for (int i = 0; i < 64; ++i) v += "\xc3\xa9";
             b.version(v);
         }), VALID},
        {"version of 65 two-byte characters", edited([](VlpBuilder& b) {
             // One character more, 65 in 130 bytes, is refused, so the limit does apply to text
             // outside ASCII.
             std::string v;
             for (int i = 0; i < 65; ++i) v += "\xc3\xa9";
             b.version(v);
         }), VERSION},
        {"version empty", edited([](VlpBuilder& b) { b.version(""); }), VERSION},
        {"version a number", edited([](VlpBuilder& b) { b.version(2.1); }), VERSION},
        {"version missing", edited([](VlpBuilder& b) { b.manifest().erase("version"); }), VERSION},
        {"version checked before entry", edited([](VlpBuilder& b) { b.version("").entry(""); }), VERSION},
        {"entry with two dots in a row", edited([](VlpBuilder& b) { b.entry("app..main"); }), ENTRY},
        {"entry with a dash", edited([](VlpBuilder& b) { b.entry("app.main-2"); }), ENTRY},
        {"entry with a leading dot", edited([](VlpBuilder& b) { b.entry(".main"); }), ENTRY},
        {"entry with a trailing dot", edited([](VlpBuilder& b) { b.entry("app."); }), ENTRY},
        {"entry with a slash", edited([](VlpBuilder& b) { b.entry("app/main"); }), ENTRY},
        {"entry with a non-ASCII letter", edited([](VlpBuilder& b) { b.entry("app.m\xc3\xa4in"); }), ENTRY},
        {"entry empty", edited([](VlpBuilder& b) { b.entry(""); }), ENTRY},
        {"entry a number", edited([](VlpBuilder& b) { b.entry(1); }), ENTRY},
        {"entry missing", edited([](VlpBuilder& b) { b.manifest().erase("entry"); }), ENTRY},
        {"entry of 81 characters", edited([](VlpBuilder& b) { b.entry(std::string(81, 'e')); }), ENTRY},
        {"entry of 80 characters", [] {
             // This needs a builder of its own, because the entry must have a matching file and
             // base() brings only app/main.py for that. With its .py the path has 83 characters,
             // within the 160 a path may have.
             VlpBuilder b;
             return b.entry(std::string(80, 'e')).file(std::string(80, 'e') + ".py", "x").build();
         }, VALID},
        {"entry checked before the file list",
         edited([](VlpBuilder& b) { b.entry("a-b").manifest()["files"] = Json::array(); }), ENTRY},

        // File list and records.
        {"files missing", edited([](VlpBuilder& b) { b.manifest().erase("files"); }), FILE_LIST},
        {"files an object", edited([](VlpBuilder& b) { b.manifest()["files"] = Json::object(); }), FILE_LIST},
        {"files empty", edited([](VlpBuilder& b) { b.manifest()["files"] = Json::array(); }), FILE_LIST},
        {"257 records", edited([](VlpBuilder& b) { b.manifest()["files"] = Json(std::vector<Json>(257, Json(1))); }),
         FILE_LIST},
        // 256 valid records would not fit into the largest manifest; the count passes, the first record fails.
        {"256 records", edited([](VlpBuilder& b) { b.manifest()["files"] = Json(std::vector<Json>(256, Json(1))); }),
         RECORD},
        {"record not an object", edited([](VlpBuilder& b) { b.manifest()["files"][1] = "lib/util.py"; }), RECORD},
        {"record null", edited([](VlpBuilder& b) { b.manifest()["files"][1] = nullptr; }), RECORD},
        {"path with a .. component", second_path("lib/../util.py"), PATH},
        {"path of .. alone", second_path(".."), PATH},
        {"path with a . component", second_path("./util.py"), PATH},
        {"path with a leading slash", second_path("/lib/util.py"), PATH},
        {"path with two slashes in a row", second_path("lib//util.py"), PATH},
        {"path with a trailing slash", second_path("lib/"), PATH},
        {"path naming .ready", second_path("lib/.ready"), PATH},
        {"path naming .bad", second_path(".bad"), PATH},
        {"path naming .ready.tmp", second_path(".ready.tmp"), PATH},
        {"path naming .transfer as a directory", second_path(".transfer/util.py"), PATH},
        {"path with a backslash", second_path("lib\\util.py"), PATH},
        {"path with a space", second_path("lib/my util.py"), PATH},
        {"path with a non-ASCII character", second_path("lib/\xc3\xbc.py"), PATH},
        {"path empty", second_path(""), PATH},
        {"path a number", second_path(5), PATH},
        {"path null", second_path(nullptr), PATH},
        {"path missing", edited([](VlpBuilder& b) { b.manifest()["files"][1].erase("path"); }), PATH},
        {"path given twice", second_path("app/main.py"), PATH},
        {"path of 161 characters", second_path(std::string(161, 'p')), PATH},
        {"path of 160 characters", second_path(std::string(160, 'p')), VALID},
        {"path component containing two dots", second_path("lib/a..b"), VALID},
        {"path merely beginning like a reserved name", second_path("lib/.ready2"), VALID},
        {"path checked before size", edited([](VlpBuilder& b) {
             // Each of these two values is refused on its own in another row, so PATH tells which
             // of them is looked at first.
             b.manifest()["files"][1]["path"] = "";
             b.manifest()["files"][1]["size"] = -1;
         }), PATH},
        {"size 1.0", second_record("size", 1.0), FILE_SIZE},
        {"size true", second_record("size", true), FILE_SIZE},
        {"size -1", second_record("size", -1), FILE_SIZE},
        {"size as text", second_record("size", "30"), FILE_SIZE},
        {"size null", second_record("size", nullptr), FILE_SIZE},
        {"size missing", edited([](VlpBuilder& b) { b.manifest()["files"][1].erase("size"); }), FILE_SIZE},
        {"size 524289", second_record("size", 524289), FILE_SIZE},
        {"size 4 GiB", second_record("size", 4294967296LL), FILE_SIZE},
        {"size beyond 64 bits", manifest_replaced("\"size\":30", "\"size\":18446744073709551616"), FILE_SIZE},
        {"size too large for a double", manifest_replaced("\"size\":30", "\"size\":1e400"), MANIFEST, true},
        {"size checked before digest", edited([](VlpBuilder& b) {
             // Neither value would pass alone: true is not a number and an empty text is not a
             // digest. The size is reported.
             b.manifest()["files"][1]["size"] = true;
             b.manifest()["files"][1]["sha256"] = "";
         }), FILE_SIZE},
        {"digest in upper case", edited([](VlpBuilder& b) {
             // The digest is the right one for this payload and only the case of its letters
             // differs, so it is refused for its spelling and not as a mismatch.
             std::string digest = sha256_hex(b.payload(1));
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             b.manifest()["files"][1]["sha256"] = digest;
         }), FILE_DIGEST},
        {"digest of 63 digits", second_record("sha256", std::string(63, 'a')), FILE_DIGEST},
        {"digest of 65 digits", second_record("sha256", std::string(65, 'a')), FILE_DIGEST},
        {"digest with a non-hex letter", second_record("sha256", std::string(63, 'a') + "g"), FILE_DIGEST},
        {"digest a number", second_record("sha256", 12), FILE_DIGEST},
        {"digest missing", edited([](VlpBuilder& b) { b.manifest()["files"][1].erase("sha256"); }), FILE_DIGEST},

        // Payloads.
        {"empty file consumes no payload bytes", edited([](VlpBuilder& b) { b.file("lib/empty.py", ""); }), VALID},
        {"empty file before others", [] {
             // A new builder has the entry "main", which main.py satisfies. The empty file moves
             // nothing: the 600 bytes of main.py still start where the payload area does.
             VlpBuilder b;
             return b.file("empty.py", "").file("main.py", pattern_bytes(600)).build();
         }, VALID},
        {"largest single file", [] { return VlpBuilder::simple("1", MAX_FILE_SIZE).build(); }, VALID},
        {"two files of 300000 bytes: refused before the second payload", [] {
             // Each file is within the limit for one file, but 300000 + 300000 = 600000 is over
             // the 524288 allowed for all payloads.
             VlpBuilder b;
             b.file("main.py", pattern_bytes(300000));
             // The copy keeps a valid size and digest. Its path has to change, since a path given
             // twice ends in PATH before the total is looked at.
             Json second = b.manifest()["files"][0];
             second["path"] = "big.bin";
             // If the total were checked only after reading, the absent payload would give END
             // here.
             return b.record(second).build();  // the second payload is not even there
         }, TOO_LARGE},
        {"declared size 524288 after a small file", second_record("size", MAX_FILE_SIZE), TOO_LARGE},
        {"payload changed", edited([](VlpBuilder& b) { b.payload(0)[600] ^= 1; }),
         "VLP file digest mismatch: app/main.py"},
        {"payload digest checked before the next record", edited([](VlpBuilder& b) {
             // Flipping a bit keeps the length, so the layout still fits and only the digest
             // differs. Record 1 now has a forbidden path too; the message about app/main.py shows
             // that a file's payload is verified before the next record is examined.
             b.payload(0)[0] ^= 1;
             b.manifest()["files"][1]["path"] = "../x";
         }), "VLP file digest mismatch: app/main.py"},
        {"last payload one byte short", edited([](VlpBuilder& b) { b.payload(1).pop_back(); }), END},
        {"payload declared longer than the archive", second_record("size", 5000), END},
        {"entry file missing", [] {
             // Neither file fits the entry "main": main.txt has the wrong suffix and lib/main.py
             // lies in a folder. It takes main.py or main.mpy at the top.
             VlpBuilder b;
             return b.file("main.txt", "x").file("lib/main.py", "y").build();
         }, ENTRY_MISSING},
        {"entry file missing, reported after every payload", [] {
             VlpBuilder b;
             b.file("main.txt", "x").file("lib/main.py", "y");
             // "z" is as long as "y", so the sizes still hold and the digest fails. The entry file
             // is missing as well, but that is reported only once the payloads have passed.
             b.payload(1) = "z";
             return b.build();
         }, "VLP file digest mismatch: lib/main.py"},
        {"entry as .mpy", [] {
             // The dots of an entry stand for folders: app.main is found as app/main.mpy just as
             // it is as app/main.py in base().
             VlpBuilder b;
             return b.entry("app.main").file("app/main.mpy", "M").build();
         }, VALID},
        {"entry as .py and .mpy", [] {
             // Both forms of the entry may be present together; their paths differ, so they are
             // not duplicates.
             VlpBuilder b;
             return b.file("main.py", "a").file("main.mpy", "b").build();
         }, VALID},
        {"one byte after the last payload", edited([](VlpBuilder& b) { b.trailing(std::string(1, '\0')); }), TRAILING},
        {"a whole archive after the last payload", edited([](VlpBuilder& b) { b.trailing(base().build()); }),
         TRAILING},
        {"entry missing reported before trailing data", [] {
             // Two faults again, no entry file and one byte too many; the entry is the one
             // reported.
             VlpBuilder b;
             return b.file("main.txt", "x").trailing("!").build();
         }, ENTRY_MISSING},
        {"valid plain archive", [] { return base().build(); }, VALID},
    };
    return table;
}

TEST(ArchiveValidation, EveryRuleInOrder) {
    for (const Case& c : cases()) {
        // The checks are EXPECTs, so the loop goes on after a failed row. The trace adds the row's
        // name to the report, which otherwise would show only a line shared by the whole table.
        SCOPED_TRACE(c.name);
        // The archive is built before outcome() enters its try block, so an error in the fixture
        // is not mistaken for a message of the validator.
        const std::string message = outcome(c.archive());
        if (c.prefix) {
            // substr() cuts a longer message to the expected length and returns a shorter one
            // whole, so neither throws. The bare prefix would pass this comparison, hence the
            // length check after it.
            EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
            EXPECT_GT(message.size(), c.expected.size()) << "no description of the fault";
        } else {
            EXPECT_EQ(message, c.expected);
        }
    }
}

TEST(ArchiveValidation, ManifestErrorCarriesTheFault) {
    // The parser's description tells the operator where the manifest broke.
    const std::string invalid_utf8 = manifest_replaced("2.1.0", "2.1\xff")();
    const std::string message = outcome(invalid_utf8);
    // Only one word of the description is looked for, so the rest of its wording may change.
    EXPECT_NE(message.find("UTF-8"), std::string::npos) << message;
    // edited() returns a function, and the second pair of parentheses calls it to build the bytes.
    // The brackets are balanced, so this is complete JSON whose only fault is its depth: 300
    // arrays inside one object.
    EXPECT_NE(outcome(edited([](VlpBuilder& b) {
                  b.manifest_text("{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}");
              })())
                  .find("nesting"),
              std::string::npos);
}

TEST(ArchiveValidation, ResultDescribesTheWholeFile) {
    const std::string plain = base().build();
    // The path is only handed back in the result; the test creates no such file.
    const ArchiveInfo info = validate_archive_bytes(plain, QStringLiteral("/tmp/app.vlp"));
    EXPECT_EQ(info.path, QStringLiteral("/tmp/app.vlp"));
    EXPECT_EQ(info.size, static_cast<qint64>(plain.size()));
    EXPECT_EQ(info.sha256, sha256_hex(plain));
    // ASSERT ends the test here, because the next check dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(info.version.has_value());
    EXPECT_EQ(*info.version, "2.1.0");
    // The transfer id is the first 16 hex digits of the digest, 64 of its 256 bits, so it changes
    // with the content.
    EXPECT_EQ(info.transfer_id(), sha256_hex(plain).substr(0, 16));
    EXPECT_EQ(info.transfer_id().size(), 16u);

    // Protected: the digest covers framing and body; the version is unknown to us.
    const std::string framed = base().build_protected();
    const ArchiveInfo sealed = validate_archive_bytes(framed);
    EXPECT_EQ(sealed.size, static_cast<qint64>(framed.size()));
    EXPECT_EQ(sealed.sha256, sha256_hex(framed));
    EXPECT_FALSE(sealed.version.has_value());
    EXPECT_EQ(sealed.transfer_id(), sha256_hex(framed).substr(0, 16));
    // Both archives come from the same base(), but the digests are taken over the bytes as stored,
    // so the plain and the protected form have different ids.
    EXPECT_NE(sealed.transfer_id(), info.transfer_id());

    // A non-ASCII version comes back as the same UTF-8 text.
    const std::string accented = VlpBuilder::simple("1.0-\xc3\xa9t\xc3\xa9").build();
    // A hex escape runs on as long as hex digits follow. The t ends it here; a digit or a letter
    // from a to f in its place would be swallowed. The optional is compared directly, since an
    // empty one equals no string.
    EXPECT_EQ(validate_archive_bytes(accented).version, "1.0-\xc3\xa9t\xc3\xa9");
}

// GoogleTest makes a new fixture for each test, so each has its own empty folder, deleted with its
// files afterwards. open_error() does for a path what outcome() does for bytes.
class ArchiveFileTest : public ::testing::Test {
protected:
    std::string open_error(const QString& path) {
        try {
            validate_archive(path);
            return VALID;
        } catch (const OperationError& e) {
            return e.what();
        }
    }

    QTemporaryDir dir;
};

TEST_F(ArchiveFileTest, ReadsTheFileAsStored) {
    ASSERT_TRUE(dir.isValid());
    const std::string plain = base().build();
    const QString path = VlpBuilder::write(dir, QStringLiteral("app.vlp"), plain);
    const ArchiveInfo info = validate_archive(path);
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.size, static_cast<qint64>(plain.size()));
    // A digest equal to that of the bytes in memory rules out a change on the way, such as
    // translated line ends.
    EXPECT_EQ(info.sha256, sha256_hex(plain));
    EXPECT_EQ(info.version, "2.1.0");

    // The upper limit is inclusive for files as well: exactly MAX_ARCHIVE_SIZE bytes are accepted.
    const std::string largest = protected_bytes(40, MAX_ARCHIVE_SIZE);
    EXPECT_FALSE(validate_archive(VlpBuilder::write(dir, QStringLiteral("largest.vlp"), largest)).version);

    // Checked again on every call: the file changed on disk since it was chosen.
    VlpBuilder::write(dir, QStringLiteral("app.vlp"), plain + "x");
    EXPECT_EQ(open_error(path), TRAILING);
}

TEST_F(ArchiveFileTest, SizeIsCheckedBeforeTheContent) {
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(open_error(VlpBuilder::write(dir, QStringLiteral("empty.vlp"), "")), SIZE);
    // The file begins with a whole valid archive, so parsing it first would end in TRAILING. SIZE
    // shows that the length is judged before that.
    const std::string oversized = base().build() + std::string(MAX_ARCHIVE_SIZE, '\0');
    EXPECT_EQ(open_error(VlpBuilder::write(dir, QStringLiteral("big.vlp"), oversized)), SIZE);
}

#ifndef Q_OS_WIN
// The texts after the colon are those of Unix systems, so the test is left out on Windows.
TEST_F(ArchiveFileTest, OpenFailuresCarryTheSystemsDescription) {
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(open_error(dir.filePath(QStringLiteral("missing.vlp"))),
              "cannot open VLP archive: No such file or directory");
    EXPECT_EQ(open_error(dir.path()), "cannot open VLP archive: Is a directory");
    EXPECT_EQ(open_error(QString()), "cannot open VLP archive: No such file or directory");

    const QString locked = VlpBuilder::write(dir, QStringLiteral("locked.vlp"), base().build());
    // Leaves the owner write access only, which makes opening for reading fail.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    QFile probe(locked);
    // An account such as root can read the file in spite of its mode, and the expectation below
    // could not hold. GTEST_SKIP returns from the test, by which time the checks above have run.
    if (probe.open(QIODevice::ReadOnly)) GTEST_SKIP() << "running with rights that ignore file permissions";
    EXPECT_EQ(open_error(locked), "cannot open VLP archive: Permission denied");
}
#endif

// Archives kept in the tree, made by scripts/make-example-archives.py.
const QString SOURCE_ROOT = QStringLiteral(VELT_TEST_SOURCE_DIR "/..");

TEST(ShippedArchives, ExamplesForTheSimulatorAreValid) {
    const ArchiveInfo plain = validate_archive(SOURCE_ROOT + QStringLiteral("/examples/velt-app-1.5.0.vlp"));
    // The version inside has to agree with the one in the file name, so an example rebuilt under
    // another version changes both lines.
    EXPECT_EQ(plain.version, "1.5.0");
    const ArchiveInfo sealed = validate_archive(SOURCE_ROOT + QStringLiteral("/examples/velt-app-protected.vlp"));
    EXPECT_FALSE(sealed.version.has_value());
    // Large enough for an upload to show its progress.
    EXPECT_GE(plain.size, 8 * 1024);
    EXPECT_GE(sealed.size, 8 * 1024);
}

TEST(ShippedArchives, FuzzSeedsCoverEveryOutcome) {
    // The keys are file names in the corpus folder. Two seeds share MANIFEST, because broken JSON
    // and broken UTF-8 differ only in the parser's description that follows it.
    const std::map<QString, std::string> expected = {
        {"valid-plain", VALID},
        {"valid-protected", VALID},
        {"archive-size", SIZE},
        {"incomplete-protected", INCOMPLETE},
        {"protected-header", PROTECTED_HEADER},
        {"unexpected-end", END},
        {"archive-magic", MAGIC},
        {"manifest-size", MANIFEST_SIZE},
        {"manifest-digest", MANIFEST_DIGEST},
        {"manifest-json", MANIFEST},
        {"manifest-utf8", MANIFEST},
        {"manifest-format", FORMAT},
        {"firmware-version", VERSION},
        {"entry-module", ENTRY},
        {"file-list", FILE_LIST},
        {"file-record", RECORD},
        {"file-path", PATH},
        {"file-size", FILE_SIZE},
        {"file-digest", FILE_DIGEST},
        {"payload-too-large", TOO_LARGE},
        {"file-digest-mismatch", "VLP file digest mismatch: lib/util.py"},
        {"entry-missing", ENTRY_MISSING},
        {"trailing-data", TRAILING},
    };
    const QDir corpus(SOURCE_ROOT + QStringLiteral("/fuzz/corpus-archive"));
    // Ties the map to the folder: a seed added without an entry here changes the count, and an
    // entry whose seed is absent fails at the open below.
    EXPECT_EQ(corpus.entryList(QDir::Files, QDir::Name).size(), static_cast<qsizetype>(expected.size()));
    for (const auto& [name, message] : expected) {
        SCOPED_TRACE(name.toStdString());
        QFile seed(corpus.filePath(name));
        // ASSERT returns from the whole test, so the seeds after an unreadable one are not looked
        // at.
        ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
        const std::string got = outcome(seed.readAll().toStdString());
        EXPECT_EQ(got.substr(0, message.size()), message);
    }
}

}  // namespace
}  // namespace velt
