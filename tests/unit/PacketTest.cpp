/*
 * Pins the wire form of PayloadPacket and AckPacket: encoding is compared byte for byte with fixed
 * frames, and decoding is fed both good and damaged ones. A frame is JSON text with its length
 * digits at offset 15 and its CRC digits at offset 26. The CRC is taken over the frame with its
 * own digits replaced by underscores, so the length has to be filled in first. Helpers build
 * frames and turn a refusal into its message, which lets a table check the order of the decoder's
 * checks.
 */
#include "protocol/Packet.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace velt {
namespace {

// The l field counts the whole frame in hexadecimal: 0064 is 100 bytes here, and 0062 is 98 in the
// next one.
const std::string SCAN_FRAME =
    R"({"H":"01","l":"0064","c":"dedbf2c7","d":"ffffffff","s":"00000000","r":0,"w":2,"p":{"identify":true}})";
const std::string IDENTIFY_FRAME =
    R"({"H":"01","l":"0062","c":"f3bd60f5","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})";

// Zero padding keeps the field at its full size: 98 with width 4 gives 0062. A value with more
// digits than width is not cut.
std::string hex(unsigned long value, int width) {
    char buf[24];  // 16 hex digits of a 64-bit value, and the NUL
    std::snprintf(buf, sizeof buf, "%0*lx", width, value);
    return buf;
}

// Builds a test frame: a "____" length field gets the real length, a "________" CRC field
// the CRC computed independently here with zlib over the underscore form.
std::string forge(std::string text) {
    // The length goes in before the CRC, because the CRC covers the length digits. Both
    // replacements keep the size, so the length stays true. compare throws when its start lies
    // past the end, so text needs at least 26 characters.
    if (text.compare(15, 4, "____") == 0) text.replace(15, 4, hex(text.size(), 4));
    if (text.compare(26, 8, "________") == 0) {
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        text.replace(26, 8, hex(crc, 8));
    }
    return text;
}

// Gives a marker text when the frame decodes, so an unexpected success shows up as a wrong
// message. An exception of another type is not caught and fails the test.
std::string decode_error(const std::string& frame) {
    try {
        PayloadPacket::from_bytes(frame);
    } catch (const PacketError& e) {
        return e.what();
    }
    return "<accepted>";
}

// Members keep the order of the list, which matters because that order reaches the wire and the
// CRC.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

TEST(PacketCrc, StandardCrc32AndUnderscoreRule) {
    EXPECT_EQ(crc32_hex("abc"), "352441c2");
    EXPECT_EQ(crc32_hex(""), "00000000");
    // The CRC digits of a frame never influence its CRC: they are replaced by underscores.
    std::string frame = IDENTIFY_FRAME;
    EXPECT_EQ(PayloadPacket::calculate_crc(frame), "f3bd60f5");
    frame.replace(26, 8, "________");
    EXPECT_EQ(crc32_hex(frame), "f3bd60f5");
    frame.replace(26, 8, "FFFFFFFF");
    EXPECT_EQ(PayloadPacket::calculate_crc(frame), "f3bd60f5");
    EXPECT_EQ(PayloadPacket::calculate_crc(SCAN_FRAME), "dedbf2c7");
    // A frame too short to reach the CRC field: its bytes, then the underscores.
    EXPECT_EQ(PayloadPacket::calculate_crc("abc"), crc32_hex("abc________"));
    // Zero padding of a small CRC value.
    EXPECT_EQ(crc32_hex(std::string(1, '\0')), "d202ef8d");
}

TEST(PacketEncode, WorkedExamplesByteForByte) {
    // from_args takes the source before the destination, while the frame writes d before s. The
    // fifth argument becomes w; the second packet omits it and has no w member.
    const PayloadPacket scan = PayloadPacket::from_args("00000000", "ffffffff", object({{"identify", true}}), false, 2);
    EXPECT_EQ(scan.to_bytes(), SCAN_FRAME);
    EXPECT_EQ(scan.raw().size(), 100u);
    EXPECT_EQ(scan.crc(), "dedbf2c7");
    EXPECT_FALSE(scan.retransmit());
    // data() holds the complete frame object, with l and c filled in and the members in wire
    // order, so writing it out again gives the same bytes.
    EXPECT_EQ(to_compact_json(scan.data()), SCAN_FRAME);

    const PayloadPacket cmd = PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"device", "identify"}}), true);
    EXPECT_EQ(cmd.to_bytes(), IDENTIFY_FRAME);
    EXPECT_EQ(cmd.raw().size(), 98u);
    EXPECT_EQ(cmd.crc(), "f3bd60f5");
    EXPECT_EQ(cmd.source(), "00000000");
    EXPECT_EQ(cmd.dest(), "0a1b2c3d");
    EXPECT_TRUE(cmd.retransmit());
    EXPECT_EQ(cmd.payload(), object({{"device", "identify"}}));
    EXPECT_FALSE(cmd.is_firmware());
    EXPECT_EQ(AckPacket(cmd.crc()).to_bytes(), R"({"a":"f3bd60f5"})");
}

TEST(PacketEncode, AddressesAreLowerCasedAndChecked) {
    const PayloadPacket p = PayloadPacket::from_args("00000000", "0A1B2C3D", object({{"device", "identify"}}), true);
    EXPECT_EQ(p.to_bytes(), IDENTIFY_FRAME);

    // The last pair ends in a two-byte UTF-8 letter after seven digits: eight characters to a
    // reader, but nine bytes.
    for (const auto& [src, dst] : std::vector<std::pair<std::string, std::string>>{
             {"0000000", "0a1b2c3d"}, {"00000000", "0a1b2c3d0"}, {"0000000g", "0a1b2c3d"},
             {"00000000", ""}, {" 0000000", "0a1b2c3d"}, {"00000000", "0a1b2c3\xc3\xa9"}}) {
        try {
            PayloadPacket::from_args(src, dst, object({{"device", "get"}}));
            ADD_FAILURE() << "accepted " << src << " -> " << dst;
        } catch (const PacketError& e) {
            EXPECT_STREQ(e.what(), "source and destination must be eight hexadecimal characters");
        }
    }
}

TEST(PacketEncode, PayloadMustBeAnEncodableObject) {
    for (const Json& bad : {Json::array({1}), Json("device"), Json(1), Json(nullptr)}) {
        try {
            PayloadPacket::from_args("00000000", "0a1b2c3d", bad);
            ADD_FAILURE() << "accepted " << bad.dump();
        } catch (const PacketError& e) {
            EXPECT_STREQ(e.what(), "payload must be an object");
        }
    }
    // The payload is an object here, so the refusal comes from the JSON encoder, which has no form
    // for NaN, and it arrives as a different exception type.
    EXPECT_THROW(PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"v", std::nan("")}})), JsonEncodeError);
}

TEST(PacketEncode, NonAsciiTextIsEscapedAndCountedInEscapedForm) {
    // The first character is escaped as six bytes, and the second, beyond the 16-bit range, as a
    // surrogate pair of twelve. An empty payload gives 79 bytes; the member adds 5 + 18 + 1 = 24,
    // which makes 103, hexadecimal 67.
    const PayloadPacket p =
        PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"a", "\xc3\xa9\xf0\x9f\x98\x80"}}), true);
    EXPECT_EQ(p.to_bytes(),
              R"({"H":"01","l":"0067","c":"bc06f495","d":"0a1b2c3d","s":"00000000","r":1,"p":{"a":"\u00e9\ud83d\ude00"}})");
    EXPECT_EQ(p.raw().size(), 0x67u);
    for (char c : p.raw()) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // The decoded payload holds the characters again.
    EXPECT_EQ(PayloadPacket::from_bytes(p.raw()).payload()["a"], "\xc3\xa9\xf0\x9f\x98\x80");
}

// Both payloads hold the same members and give the same length, 79 + 11 = 90 or 005a, but the
// bytes come in another order and so the CRCs differ.
TEST(PacketEncode, PayloadMemberOrderIsKeptAndCovered) {
    const PayloadPacket ab = PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"a", 1}, {"b", 2}}), true);
    const PayloadPacket ba = PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"b", 2}, {"a", 1}}), true);
    EXPECT_EQ(ab.to_bytes(), R"({"H":"01","l":"005a","c":"b7094ec7","d":"0a1b2c3d","s":"00000000","r":1,"p":{"a":1,"b":2}})");
    EXPECT_EQ(ba.to_bytes(), R"({"H":"01","l":"005a","c":"7dc86c05","d":"0a1b2c3d","s":"00000000","r":1,"p":{"b":2,"a":1}})");
}

TEST(PacketEncode, SmallestPacketAndLengthLimit) {
    const PayloadPacket empty = PayloadPacket::from_args("00000000", "0a1b2c3d", Json::object());
    EXPECT_EQ(empty.to_bytes(), R"({"H":"01","l":"004f","c":"0161161c","d":"0a1b2c3d","s":"00000000","r":0,"p":{}})");

    // {"x":"<n a's>"} makes a packet of 85 + n bytes.
    const PayloadPacket largest =
        PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"x", std::string(65535 - 85, 'a')}}));
    EXPECT_EQ(largest.raw().size(), 65535u);
    EXPECT_EQ(largest.raw().substr(15, 4), "ffff");
    EXPECT_EQ(PayloadPacket::from_bytes(largest.raw()).crc(), largest.crc());

    try {
        // 65536 is 10000 in hexadecimal, five digits, which the four-digit length field cannot
        // hold. The message is searched for the limit, not compared in full.
        PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"x", std::string(65536 - 85, 'a')}}));
        ADD_FAILURE() << "a 65536-byte packet was encoded";
    } catch (const PacketError& e) {
        EXPECT_NE(std::string(e.what()).find("65535"), std::string::npos) << e.what();
    }
}

TEST(PacketEncode, WindowAndFirmwareFlag) {
    const PayloadPacket p =
        PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"fw", object({{"op", "begin"}})}}), true, -3);
    EXPECT_NE(p.raw().find(R"("r":1,"w":-3,"p":)"), std::string::npos);
    EXPECT_TRUE(p.is_firmware());
    EXPECT_EQ(PayloadPacket::from_bytes(p.raw()).data(), p.data());
    // fw must hold an object for the packet to count as firmware; a text value does not.
    EXPECT_FALSE(PayloadPacket::from_args("00000000", "0a1b2c3d", object({{"fw", "get"}})).is_firmware());
}

// Each row fails exactly at its check; rows carry later faults too (most have a wrong
// CRC "00000000"), so the message shows which check ran first.
TEST(PacketDecode, ChecksRunInOrderWithTheirMessages) {
    // Version 01 and length 0062 in front of this tail give IDENTIFY_FRAME apart from the CRC
    // digits, which is why both mismatch rows expect f3bd60f5. The 0063 row declares 99 bytes for
    // a frame of 98.
    const std::string tail = R"(,"d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})";
    // A message that ends in a blank is a prefix; the others must match in full. Where c is
    // 00000000, forge fills in the length alone, so the frame passes the length check and keeps
    // its CRC digits. In the byte order mark row, three leading bytes and two blanks after the d
    // member still put the CRC digits at offset 26.
    const struct {
        std::string frame;
        std::string message;
    } rows[] = {
        // 1: length before anything else
        {std::string(69, 'x'), "payload packet is too short"},
        {IDENTIFY_FRAME.substr(0, 69), "payload packet is too short"},
        {"", "payload packet is too short"},
        // 2: JSON and UTF-8
        {IDENTIFY_FRAME.substr(0, 97) + " ", "invalid JSON: "},
        {R"({"H":"01","l":"0062","c":"00000000","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"ident)" "\xff"
         R"(fy"}})", "invalid JSON: "},
        {std::string(300, '['), "invalid JSON: nesting deeper than 256 levels"},
        {IDENTIFY_FRAME + "{}", "invalid JSON: "},
        // a byte order mark; the rest would pass every check
        {forge("\xEF\xBB\xBF" R"({"d":"0a1b2c3d",  "c":"________","H":"01","l":"0054","s":"00000000","r":1,"p":{}})"),
         "invalid JSON: "},
        // 3: root
        {"[\"" + std::string(70, 'x') + "\"]", "packet root must be an object"},
        {"\"" + std::string(70, 'x') + "\"", "packet root must be an object"},
        // 4: missing members, sorted by character code
        {R"({"zz":")" + std::string(61, 'x') + "\"}", "missing fields: H, c, d, l, p, r, s"},
        {R"({"l":"0062","d":"0a1b2c3d","s":"00000000","r":7,"q":{"device":"identify"},"w":"abcdefghijk"})",
         "missing fields: H, c, p"},
        // 5: version, text quoted, numbers in decimal
        {R"({"H":"02","l":"00zz","c":"00000000")" + tail, "unsupported VELT version: '02'"},
        {R"({"H":"1", "l":"0062","c":"00000000")" + tail, "unsupported VELT version: '1'"},
        {R"({"H":1,"l":"0062","c":"000000000000")" + tail, "unsupported VELT version: 1"},
        {R"({"H":1.0,"l":"0062","c":"0000000000")" + tail, "unsupported VELT version: 1.0"},
        {R"({"H":null,"l":"0062","c":"000000000")" + tail, "unsupported VELT version: None"},
        // 6: length field form
        {R"({"H":"01","l":"00g2","c":"0000000z")" + tail, "invalid length field"},
        {R"({"H":"01","l":"062","c":"000000000")" + tail, "invalid length field"},
        {R"({"H":"01","l":98,"c":"00000000000")" + tail, "invalid length field"},
        // 7: declared length
        {R"({"H":"01","l":"0063","c":"0000000z")" + tail, "declared length does not match packet length"},
        // 8: CRC member position (valid JSON, blank before the comma)
        {forge(R"({"H":"01","l":"____" ,"c":"00000000")" + tail), "CRC field is not at the protocol-defined offset"},
        {forge(R"({"H":"01","l":"____","d":"0a1b2c3d","c":"00000000","s":"00000000","r":1,"p":{}})"),
         "CRC field is not at the protocol-defined offset"},
        // 9-11: hex fields
        {forge(R"({"H":"01","l":"____","c":"0000000z","d":"0a1b2c3z","s":"0000000z","r":2,"p":1})"),
         "invalid CRC field"},
        {forge(R"({"H":"01","l":"____","c":"0000000","d":"0a1b2c3d","s":"00000000","r":1,"p":{}})"),
         "invalid CRC field"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3","s":"0000000z","r":2,"p":1})"),
         "invalid destination address"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":12345678,"s":"00000000","r":1,"p":{}})"),
         "invalid destination address"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000 ","r":2,"p":1})"),
         "invalid source address"},
        // 12: retransmit strictly integer 0 or 1
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":2,"p":1})"),
         "retransmit field must be 0 or 1"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":true,"p":{}})"),
         "retransmit field must be 0 or 1"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":1.0,"p":{}})"),
         "retransmit field must be 0 or 1"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":"1","p":{}})"),
         "retransmit field must be 0 or 1"},
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":-1,"p":{}})"),
         "retransmit field must be 0 or 1"},
        // 13: payload
        {forge(R"({"H":"01","l":"____","c":"00000000","d":"0a1b2c3d","s":"00000000","r":0,"p":[1]})"),
         "payload must be an object"},
        // 14: CRC, the computed value in lower case
        {R"({"H":"01","l":"0062","c":"00000000")" + tail, "CRC mismatch, expected f3bd60f5"},
        {R"({"H":"01","l":"0062","c":"F3BD60F6")" + tail, "CRC mismatch, expected f3bd60f5"},
    };
    for (const auto& row : rows) {
        const std::string got = decode_error(row.frame);
        if (row.message.back() == ' ') {  // reader's own detail follows
            // Searching backwards from position 0 can match just at the start, so this is a
            // starts-with test.
            EXPECT_EQ(got.rfind(row.message, 0), 0u) << row.frame << "\n -> " << got;
            EXPECT_GT(got.size(), row.message.size()) << row.frame;
        } else {
            EXPECT_EQ(got, row.message) << row.frame;
        }
    }
}

TEST(PacketDecode, AcceptsWorkedExamplesAndKeepsRawAndOrder) {
    const PayloadPacket scan = PayloadPacket::from_bytes(SCAN_FRAME);
    EXPECT_EQ(scan.raw(), SCAN_FRAME);
    EXPECT_EQ(to_compact_json(scan.data()), SCAN_FRAME);
    EXPECT_EQ(scan.dest(), "ffffffff");
    EXPECT_EQ(scan.payload(), object({{"identify", true}}));
    EXPECT_FALSE(scan.retransmit());
    EXPECT_TRUE(PayloadPacket::from_bytes(IDENTIFY_FRAME).retransmit());
}

TEST(PacketDecode, UpperCaseFieldsAreAcceptedAndKeptAsReceived) {
    // Upper-case length, addresses and CRC; the CRC covers the upper-case text.
    std::string frame =
        forge(R"({"H":"01","l":"005A","c":"________","d":"0A1B2C3D","s":"00ABCDEF","r":1,"p":{"a":1,"b":2}})");
    // forge writes lower-case digits, so they are raised afterwards. The frame stays valid because
    // its own digits do not enter the CRC; raising a letter anywhere else at this point would
    // break it.
    for (size_t i = 26; i < 34; ++i) frame[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(frame[i])));
    ASSERT_EQ(frame.size(), 0x5au);
    const PayloadPacket p = PayloadPacket::from_bytes(frame);
    EXPECT_EQ(p.dest(), "0A1B2C3D");
    EXPECT_EQ(p.source(), "00ABCDEF");
    EXPECT_EQ(p.data()["l"], "005A");
    const std::string crc = p.crc();
    EXPECT_EQ(crc, frame.substr(26, 8));
    // The two differ in case alone, so this comparison relies on the CRC of this frame containing
    // at least one letter.
    EXPECT_NE(crc, PayloadPacket::calculate_crc(frame));  // upper case as received
    const AckPacket ack(crc);
    EXPECT_EQ(ack.crc(), PayloadPacket::calculate_crc(frame));
    EXPECT_EQ(ack.to_bytes(), R"({"a":")" + PayloadPacket::calculate_crc(frame) + R"("})");
}

TEST(PacketDecode, ExtraMembersReorderingAndBlanksAfterTheCrcAreTolerated) {
    // These blanks come after the CRC digits and so cannot move them. An unknown x and a w that
    // holds text are accepted, and s may stand before d.
    const std::string frame = forge(
        R"({"H":"01","l":"____","c":"________", "p" : {"device":"get"}, "x":[1,{"y":null}],"w":"any","r":0,)"
        R"("s":"0A000001","d":"ffffffff" })");
    const PayloadPacket p = PayloadPacket::from_bytes(frame);
    EXPECT_EQ(p.payload(), object({{"device", "get"}}));
    EXPECT_EQ(p.source(), "0A000001");
    EXPECT_FALSE(p.retransmit());
    EXPECT_EQ(p.raw(), frame);
    // Members stay in arrival order.
    EXPECT_EQ(p.data().begin().key(), "H");
    EXPECT_EQ(std::next(p.data().begin(), 3).key(), "p");
}

TEST(PacketDecode, SeventyBytesOfValidJsonReportsMissingMembers) {
    // Seventy bytes is the shortest length that passes the first check, although the smallest
    // packet from_args builds has 79. The frame declares its true length, hexadecimal 46, and the
    // missing members are reported before the CRC is compared.
    const std::string frame = R"({"H":"01","l":"0046","c":"00000000","d":"0a1b2c3d","r":0,"xxxxxxxx":0})";
    ASSERT_EQ(frame.size(), 70u);
    EXPECT_EQ(decode_error(frame), "missing fields: p, s");
}

TEST(AckPacketTest, ConstructionChecksAndLowerCases) {
    EXPECT_EQ(AckPacket("F3BD60F5").crc(), "f3bd60f5");
    EXPECT_EQ(AckPacket("f3bd60f5").to_bytes(), R"({"a":"f3bd60f5"})");
    // The last two have eight characters, so a length check alone would let them through, and so
    // would a number parser that skips blanks or takes a 0x prefix.
    for (const char* bad : {"", "f3bd60f", "f3bd60f50", "f3bd60fg", " f3bd60f", "0x3bd60f"}) {
        try {
            AckPacket ack(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const PacketError& e) {
            EXPECT_STREQ(e.what(), "ACK CRC must contain exactly eight hexadecimal characters");
        }
    }
}

TEST(AckPacketTest, FromBytesAcceptsOnlyTheExactForm) {
    EXPECT_EQ(AckPacket::from_bytes(R"({"a":"f3bd60f5"})").crc(), "f3bd60f5");
    EXPECT_EQ(AckPacket::from_bytes(R"({"a":"F3BD60F5"})").crc(), "f3bd60f5");
    // The accepted form is exactly 16 bytes. Four of the bad ones have that length too and fail on
    // a single character: g among the digits, an apostrophe for the closing quote, A for the key,
    // a bracket for the brace. The trailing blank makes 17.
    for (const std::string& bad : std::vector<std::string>{R"({"a":"0000000g"})", R"({"a":"f3bd60f5"} )", R"({"a":"f3bd60f"})",
                                  R"({"a":"f3bd60f5'})", R"({"A":"f3bd60f5"})", R"({"a":"f3bd60f5"])", std::string()}) {
        try {
            AckPacket::from_bytes(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const PacketError& e) {
            EXPECT_STREQ(e.what(), "invalid ACK packet");
        }
    }
}

TEST(PacketErrorTest, IsAnInvalidValueError) {
    // EXPECT_THROW also accepts derived types, so this shows that a caller catching
    // std::invalid_argument gets packet errors as well.
    EXPECT_THROW(PayloadPacket::from_bytes("x"), std::invalid_argument);
    EXPECT_THROW(AckPacket("x"), std::invalid_argument);
}

}  // namespace
}  // namespace velt
