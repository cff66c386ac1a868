/*
 * Feeds StreamParser byte streams cut into chunks and checks which frames, error reports and
 * leftover bytes come out. The helpers turn each frame into one line of text and drain the parser
 * after every chunk, so a whole sequence is compared at once. Many cases rest on the rule that a
 * refused start costs a single byte: the search goes on right behind it, and valid frames inside
 * the refused bytes are still found. Others cover bytes that are held until the rest arrives,
 * given up as stale or counted as discarded, a comparison with a reference parser on random
 * streams, and the time taken for large input.
 */
#include "protocol/StreamParser.h"

#include "support/ReferenceStreamParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace velt {
namespace {

// 98 bytes, which is the declared length 0x0062. The header up to the length takes the first 20,
// and the eight CRC digits start at offset 26; several tests cut or patch the string at these
// places.
const std::string PACKET =
    R"({"H":"01","l":"0062","c":"f3bd60f5","d":"0a1b2c3d","s":"00000000","r":1,"p":{"device":"identify"}})";
const std::string ACK = R"({"a":"f3bd60f5"})";

// One frame as text, so sequences of frames compare in one assertion.
std::string describe(const Frame& frame) {
    if (const auto* ack = std::get_if<AckPacket>(&frame)) return "ACK " + ack->crc();
    if (const auto* packet = std::get_if<PayloadPacket>(&frame)) return "PKT " + packet->raw();
    const auto& bad = std::get<BadPacket>(frame);
    return "BAD " + bad.error + " | " + bad.raw;
}

// Feeds the chunks and drains the parser after each, as the serial engine does.
std::vector<std::string> run(StreamParser& parser, const std::vector<std::string>& chunks) {
    // feed() gives at most one frame, so next_packet() has to be called until it returns nothing
    // before the next chunk goes in.
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        for (auto frame = parser.feed(chunk); frame; frame = parser.next_packet()) out.push_back(describe(*frame));
    }
    return out;
}

std::vector<std::string> run(const std::vector<std::string>& chunks) {
    StreamParser parser;
    return run(parser, chunks);
}

// Yields the 20 bytes a packet starts with, without the comma after them. This is also the piece
// that a header error reports.
std::string header(const std::string& version, const std::string& length) {
    return R"({"H":")" + version + R"(","l":")" + length + R"(")";
}

TEST(StreamParserTest, ConstructionBounds) {
    EXPECT_EQ(StreamParser().max_packet_size(), 4096);
    EXPECT_EQ(StreamParser(70).max_packet_size(), 70);
    EXPECT_EQ(StreamParser(65535).max_packet_size(), 65535);
    // 70 is the smallest limit accepted and 65535 the largest number four hex digits can declare;
    // 69 and 65536 lie just outside.
    for (int bad : {69, 65536, 0, -1}) {
        try {
            StreamParser parser(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "max_packet_size must be between the protocol minimum and 65535");
        }
    }
}

TEST(StreamParserTest, EmptyFeedIsRefusedAndChangesNothing) {
    StreamParser parser;
    EXPECT_FALSE(parser.feed("{\"a"));
    try {
        parser.feed("");
        ADD_FAILURE() << "empty chunk accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "feed expects one or more bytes");
    }
    EXPECT_EQ(parser.buffer(), "{\"a");
}

TEST(StreamParserTest, NoiseBeforeAFrameIsDroppedSilently) {
    EXPECT_EQ(run({std::string("\x00\xff", 2) + ACK}), std::vector<std::string>{"ACK f3bd60f5"});
    EXPECT_EQ(run({std::string("x{\"{{ \"H\"\n") + PACKET + "}}" + ACK + "{"}),
              (std::vector<std::string>{"PKT " + PACKET, "ACK f3bd60f5"}));
    StreamParser parser;
    EXPECT_FALSE(parser.feed("garbage without a brace"));
    EXPECT_TRUE(parser.buffer_empty());
}

TEST(StreamParserTest, FrameSplitAtEveryPositionComesOutWhole) {
    for (const std::string& frame : {PACKET, ACK}) {
        // The cut runs from 1 to one less than the frame size, so both parts have at least one
        // byte and feed() never gets an empty chunk.
        for (size_t cut = 1; cut < frame.size(); ++cut) {
            StreamParser parser;
            EXPECT_FALSE(parser.feed("\x01" + frame.substr(0, cut))) << cut;
            EXPECT_FALSE(parser.next_packet()) << cut;
            EXPECT_EQ(parser.buffer(), frame.substr(0, cut)) << cut;  // held, noise gone
            const auto got = parser.feed(frame.substr(cut));
            ASSERT_TRUE(got) << cut;
            EXPECT_EQ(describe(*got), frame == ACK ? "ACK f3bd60f5" : "PKT " + PACKET) << cut;
            EXPECT_TRUE(parser.buffer_empty());
        }
        // One byte at a time: nothing until the last byte.
        StreamParser parser;
        for (size_t i = 0; i + 1 < frame.size(); ++i) EXPECT_FALSE(parser.feed(frame.substr(i, 1))) << i;
        EXPECT_TRUE(parser.feed(frame.substr(frame.size() - 1)));
    }
}

TEST(StreamParserTest, TwoFramesInOneChunk) {
    StreamParser parser;
    const auto first = parser.feed(PACKET + ACK);
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "PKT " + PACKET);
    const auto second = parser.next_packet();
    ASSERT_TRUE(second);
    EXPECT_EQ(describe(*second), "ACK f3bd60f5");
    EXPECT_FALSE(parser.next_packet());
    EXPECT_TRUE(parser.buffer_empty());
}

TEST(StreamParserTest, PossiblePrefixIsHeldUntilFlush) {
    for (const std::string held : {"{", "{\"", "{\"a", "{\"H\":", "{\"a\":"}) {
        StreamParser parser;
        EXPECT_FALSE(parser.feed("zz" + held));
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(parser.next_packet());
        EXPECT_EQ(parser.buffer(), held);
        // flush() hands back the held bytes and empties the buffer, so a second call returns an
        // empty string.
        EXPECT_EQ(parser.flush(), held);
        EXPECT_TRUE(parser.buffer_empty());
        EXPECT_EQ(parser.flush(), "");
    }
    // Not a start of either prefix: dropped, down to the part that still could be one.
    for (const auto& [fed, left] : std::vector<std::pair<std::string, std::string>>{
             {"{\"x", ""}, {"{{\"", "{\""}, {"{\"H\"x", ""}, {"{\"a\":x", ""}, {"{{", "{"}, {"{\"H\"{\"", "{\""}}) {
        StreamParser parser;
        // In the last pair the mismatch comes at the second brace: the four bytes before it go,
        // while the brace and the quote after it stay, as they may begin a new frame.
        EXPECT_FALSE(parser.feed(fed));
        EXPECT_EQ(parser.buffer(), left) << fed;
    }
}

TEST(StreamParserTest, DamagedHeaderCostsOneByte) {
    // Bad version, followed within its declared length by an ACK and a valid packet.
    const std::string v02 = header("02", "0062") + ",\"c\":\"";
    // The refused start is 26 bytes long and declares 98, so skipping the declared length would
    // swallow the ACK and 56 bytes of the packet after it.
    EXPECT_EQ(run({v02 + ACK + PACKET}),
              (std::vector<std::string>{"BAD unsupported VELT version | " + header("02", "0062"), "ACK f3bd60f5",
                                        "PKT " + PACKET}));
    // Upper-case hex in the version is still not "01".
    EXPECT_EQ(run({header("0A", "0062") + PACKET}),
              (std::vector<std::string>{"BAD unsupported VELT version | " + header("0A", "0062"), "PKT " + PACKET}));
    // Header that does not match the fixed form: the first 20 bytes are reported.
    const std::string broken = R"({"H":"01","l":"00x2","c":"f3bd60f5")";
    EXPECT_EQ(run({broken + PACKET}),
              (std::vector<std::string>{"BAD invalid payload header | " + broken.substr(0, 20), "PKT " + PACKET}));
    // A bad header is reported only once 20 bytes are there.
    StreamParser parser;
    // Byte 20 is the closing quote of the length field. Until it arrives the header counts as
    // incomplete, even though the x in it can never become valid.
    EXPECT_FALSE(parser.feed(broken.substr(0, 19)));
    const auto bad = parser.feed(broken.substr(19, 1));
    ASSERT_TRUE(bad);
    EXPECT_EQ(describe(*bad), "BAD invalid payload header | " + broken.substr(0, 20));
    EXPECT_EQ(parser.buffer(), broken.substr(1, 19));  // noise goes at the next extraction
    EXPECT_FALSE(parser.next_packet());
    EXPECT_TRUE(parser.buffer_empty());
}

TEST(StreamParserTest, DeclaredLengthBounds) {
    // 0x0045 is 69, one below the minimum, and 0x1001 is 4097, one above the default maximum. The
    // parser refuses on the header alone, without waiting for the declared bytes, so the ACK comes
    // out next.
    EXPECT_EQ(run({header("01", "0045") + ACK}),
              (std::vector<std::string>{"BAD invalid packet length: 69 | " + header("01", "0045"), "ACK f3bd60f5"}));
    EXPECT_EQ(run({header("01", "1001") + ACK}),
              (std::vector<std::string>{"BAD invalid packet length: 4097 | " + header("01", "1001"), "ACK f3bd60f5"}));
    EXPECT_EQ(run({header("01", "FFFF") + ACK}),
              (std::vector<std::string>{"BAD invalid packet length: 65535 | " + header("01", "FFFF"), "ACK f3bd60f5"}));
    // The bound is the parser's own: 98 bytes exceed 97 but fit 98.
    StreamParser small(97);
    EXPECT_EQ(run(small, {PACKET}).front(), "BAD invalid packet length: 98 | " + PACKET.substr(0, 20));
    StreamParser exact(98);
    EXPECT_EQ(run(exact, {PACKET}), std::vector<std::string>{"PKT " + PACKET});
}

TEST(StreamParserTest, LongDeclaredLengthWaitsForAllItsBytes) {
    StreamParser parser;
    // 0x0fff declares 4095 bytes, within the default limit of 4096. The start has 120, the loop
    // fills up to 4094, and a single brace then completes the frame.
    const std::string start = header("01", "0fff") + std::string(100, 'x');
    EXPECT_FALSE(parser.feed(start));
    size_t have = start.size();
    while (have < 4094) {
        const size_t n = std::min<size_t>(500, 4094 - have);
        EXPECT_FALSE(parser.feed(std::string(n, '{')));
        have += n;
    }
    EXPECT_EQ(parser.buffer().size(), 4094u);
    const auto frame = parser.feed("}" + ACK);
    ASSERT_TRUE(frame);
    const auto* bad = std::get_if<BadPacket>(&*frame);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->raw.size(), 4095u);
    EXPECT_EQ(bad->error.rfind("invalid JSON: ", 0), 0u) << bad->error;
    const auto ack = parser.next_packet();
    ASSERT_TRUE(ack);
    EXPECT_EQ(describe(*ack), "ACK f3bd60f5");
}

TEST(StreamParserTest, RefusedFrameCostsOneByteSoFramesInsideItAreFound) {
    std::string wrong_crc = PACKET;
    wrong_crc.replace(26, 8, "00000000");
    // A valid ACK inside a damaged packet's declared bytes still comes out.
    const std::string hiding = header("01", "0046") + ACK + std::string(34, 'x');
    // 20 bytes of header, 16 of ACK and 34 of filler make 70, which is the declared 0x46, so the
    // packet is complete and gets judged by its content.
    ASSERT_EQ(hiding.size(), 70u);
    const auto frames = run({wrong_crc + hiding + ACK});
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "BAD CRC mismatch, expected f3bd60f5 | " + wrong_crc);
    EXPECT_EQ(frames[1].rfind("BAD invalid JSON: ", 0), 0u) << frames[1];
    EXPECT_EQ(frames[1].substr(frames[1].size() - hiding.size() - 3), " | " + hiding);
    EXPECT_EQ(frames[2], "ACK f3bd60f5");
    EXPECT_EQ(frames[3], "ACK f3bd60f5");

    // Half a frame whose declared length reaches over another module's answer and its
    // five repeats: the half frame is refused once, all six answers come out.
    const std::string half = header("01", "0100") + R"(,"c":"0123abcd","d":"00000000","s":"0a0b0c0d")";
    std::string repeats;
    for (int i = 0; i < 6; ++i) repeats += PACKET;
    // The half frame has 65 bytes and declares 256, so it takes in 191 bytes of the repeats: the
    // first packet and 93 bytes of the second. Both have to be found again after the refusal,
    // which is why one report and six packets are expected.
    const auto found = run({half, repeats});
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found[0].rfind("BAD invalid JSON: ", 0), 0u) << found[0];
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_EQ(found[i], "PKT " + PACKET) << i;

    // Candidates that fail inside a refused frame are its content: one report only.
    const std::string nested = R"({"H":"01","l":"0068","c":"00000000","d":"00000000","s":"0a1b2c3d","r":0,"p":{"a":"{"H":"01","l":"0045"}})";
    // 0x68 is 104. The declared length has to match, so that the frame is complete and is refused
    // for its JSON. The header inside it declares 69 bytes and would give a second error if it
    // were reported.
    ASSERT_EQ(nested.size(), 0x68u);
    const auto once = run({nested + ACK});
    ASSERT_EQ(once.size(), 2u) << once[1];
    EXPECT_EQ(once[0].rfind("BAD invalid JSON: ", 0), 0u) << once[0];
    EXPECT_EQ(once[1], "ACK f3bd60f5");
}

TEST(StreamParserTest, StaleBytesGiveUpTheirClaimAndYieldTheFramesInside) {
    // A cut-off header declaring 4095 bytes holds two answers and the start of a third.
    const std::string cut = header("01", "0fff") + ",\"c\":\"";
    const std::string inner_cut = header("01", "0fff");
    StreamParser parser;
    // feed() returns nothing because 4095 bytes are declared and far fewer have come.
    // next_stale_packet() is the way out when the rest is no longer expected.
    EXPECT_FALSE(parser.feed(cut + PACKET + inner_cut + ACK + PACKET.substr(0, 40)));
    std::vector<std::string> frames;
    std::string dropped;
    for (auto f = parser.next_stale_packet(&dropped); f; f = parser.next_stale_packet(&dropped)) {
        frames.push_back(describe(*f));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"PKT " + PACKET, "ACK f3bd60f5"}));
    EXPECT_TRUE(parser.buffer_empty());
    // 26 + 20 + 40 = 86 bytes: the two cut headers and the unfinished third packet, without the
    // frames that came out between them.
    EXPECT_EQ(dropped, cut + inner_cut + PACKET.substr(0, 40));
    EXPECT_EQ(parser.discarded_bytes(), dropped.size());
    // Nothing held: nothing to give up.
    EXPECT_FALSE(parser.next_stale_packet());
    // The parser goes on as before.
    EXPECT_EQ(describe(*parser.feed(ACK)), "ACK f3bd60f5");
}

TEST(StreamParserTest, DiscardedBytesAreEveryByteOutsideAcceptedFrames) {
    std::string wrong_crc = PACKET;
    wrong_crc.replace(26, 8, "00000000");
    const struct {
        const char* what;
        std::vector<std::string> chunks;
        // Counted before flush(). In the noise case 2 for xx, 2 for the braces and 3 for abc give
        // 7; the second brace is held at first and goes when the ACK's own brace follows it.
        std::uint64_t discarded;
        std::size_t held;
    } cases[] = {
        {"clean frames", {PACKET, ACK, PACKET}, 0, 0},
        {"noise between frames", {"xx" + PACKET, "{{", ACK + "abc"}, 2 + 2 + 3, 0},
        {"refused packet and refused ACK", {wrong_crc, R"({"a":"0000000g"})", ACK}, 98 + 16, 0},
        {"damaged header", {header("02", "0062") + ACK}, 20, 0},
        {"held prefix is not counted until it goes", {PACKET + "{\"a"}, 0, 3},
    };
    for (const auto& c : cases) {
        StreamParser parser;
        run(parser, c.chunks);
        EXPECT_EQ(parser.discarded_bytes(), c.discarded) << c.what;
        EXPECT_EQ(parser.buffer().size(), c.held) << c.what;
        parser.flush();
        EXPECT_EQ(parser.discarded_bytes(), c.discarded + c.held) << c.what;
    }
}

TEST(StreamParserTest, MatchesByteWiseRulesOnRandomStreams) {
    const std::vector<std::string> pieces = {
        PACKET, ACK, "{", "{\"", "{\"a", "{\"H\":\"", "{\"a\":\"", "{{{{", "x", std::string("\n\r\x00\xff", 4), "\"}",
        header("01", "0062"), header("02", "0046"), header("01", "0045"), header("01", "00ff"), R"({"a":"0000000g"})",
        PACKET.substr(0, 50), PACKET.substr(40), R"({"H":"01","l":"004f","c":"0161161c","d":"0a1b2c3d","s":"00000000","r":0,"p":{}})"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) stream += pieces[rng() % pieces.size()];
        // The limit is either 4096 or 64096. The reference gets the same one, since it decides
        // which declared lengths are refused.
        StreamParser parser(4096 + static_cast<int>(rng() % 2) * 60000);
        test::ReferenceStreamParser reference(static_cast<size_t>(parser.max_packet_size()));
        std::vector<std::string> got;
        std::vector<std::string> want;
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t n = std::min<size_t>(stream.size() - pos, 1 + rng() % 64);
            const std::string chunk = stream.substr(pos, n);
            pos += n;
            for (auto f = parser.feed(chunk); f; f = parser.next_packet()) got.push_back(describe(*f));
            for (auto f = reference.feed(chunk); f; f = reference.next_packet()) want.push_back(describe(*f));
            // Compared after each chunk and not only at the end, so a byte held too long or
            // dropped too early shows up at the chunk where it happens.
            ASSERT_EQ(parser.buffer(), reference.buffer()) << "round " << round;
        }
        ASSERT_EQ(got, want) << "round " << round;
    }
}

// Costs must grow linearly with the input: a quadratic buffer would take minutes on
// these megabytes, a linear one milliseconds. The bound is generous on purpose.
TEST(StreamParserTest, MegabytesOfNoiseAndFramesCostLinearTime) {
    constexpr size_t MB = 1 << 20;
    const auto started = std::chrono::steady_clock::now();

    StreamParser noise;
    EXPECT_FALSE(noise.feed(std::string(MB, 'x')));
    EXPECT_TRUE(noise.buffer_empty());
    EXPECT_EQ(describe(*noise.feed(ACK)), "ACK f3bd60f5");

    StreamParser braces;
    EXPECT_FALSE(braces.feed(std::string(MB, '{')));
    // Each brace rules out the one before it as a start, so of a million only the last is held.
    EXPECT_EQ(braces.buffer(), "{");
    EXPECT_FALSE(braces.feed("garbage"));
    EXPECT_TRUE(braces.buffer_empty());

    // A megabyte of ACKs in one chunk, drained one frame at a time.
    std::string acks;
    // 65536 ACKs of 16 bytes. Taking each one out by moving the rest of the buffer forward would
    // cost quadratic time here.
    for (size_t i = 0; i < MB / ACK.size(); ++i) acks += ACK;
    StreamParser bulk;
    size_t drained = 0;
    for (auto f = bulk.feed(acks); f; f = bulk.next_packet()) drained += std::holds_alternative<AckPacket>(*f);
    EXPECT_EQ(drained, MB / ACK.size());
    EXPECT_TRUE(bulk.buffer_empty());

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 5.0);
}

TEST(StreamParserTest, SmallChunksOfNoiseAndFramesKeepEveryFrame) {
    StreamParser chunked;
    std::string stream;
    size_t frames = 0;
    while (stream.size() < 256 * 1024) {
        // 18 bytes of noise with broken beginnings of both frame kinds. They have to go without a
        // report, so the count of bad packets stays 0.
        stream += "{{{ \"H\":noise{\"a\"x";
        stream += (frames % 2 == 0) ? PACKET : ACK;
        ++frames;
    }
    size_t acks = 0;
    size_t packets = 0;
    size_t bad = 0;
    // Noise, packet, noise and ACK repeat every 150 bytes, and 37 shares no factor with 150, so
    // over the whole stream the chunk borders fall on every position of that cycle.
    for (size_t pos = 0; pos < stream.size(); pos += 37) {
        for (auto f = chunked.feed(std::string_view(stream).substr(pos, 37)); f; f = chunked.next_packet()) {
            if (std::holds_alternative<AckPacket>(*f)) ++acks;
            else if (std::holds_alternative<PayloadPacket>(*f)) ++packets;
            else ++bad;
        }
    }
    // Packets are added at even counts, starting with 0, so they get the extra frame when the
    // total is odd.
    EXPECT_EQ(packets, (frames + 1) / 2);
    EXPECT_EQ(acks, frames / 2);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(chunked.buffer_empty());
}

}  // namespace
}  // namespace velt
