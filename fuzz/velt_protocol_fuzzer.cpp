// libFuzzer target for the bus protocol: stream parser, frame decoders, encoder
// round trip and the byte-literal log form.
//
// Input layout: byte 0 picks the parser's size bound and seeds the chunk sizes,
// the rest is the received byte stream.

#include "json/Json.h"
#include "protocol/Packet.h"
#include "protocol/StreamParser.h"
#include "support/ReferenceStreamParser.h"
#include "util/ByteLiteral.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velt;

// Prints the detail as a byte literal, because it may hold arbitrary input bytes, then aborts so
// that libFuzzer stops and keeps the input.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, byte_literal(detail).c_str());
    std::abort();
}

// The arguments are evaluated even when the check holds, so a caller must know that an optional
// has a value before it passes something read from it.
void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// The leading letter keeps the three kinds of frame apart even when their bytes are equal. For a
// bad frame the error text is included, so both parsers must also give the same reason.
std::string describe(const Frame& frame) {
    if (const auto* ack = std::get_if<AckPacket>(&frame)) return "A" + ack->to_bytes();
    if (const auto* packet = std::get_if<PayloadPacket>(&frame)) return "P" + packet->raw();
    const auto& bad = std::get<BadPacket>(frame);
    return "B" + bad.error + "|" + bad.raw;
}

void check_byte_literal(std::string_view bytes) {
    const std::string lit = byte_literal(bytes);
    // Three characters is the least possible, the letter b and two quotes, which is the form of
    // empty input.
    check(lit.size() >= 3 && lit[0] == 'b' && (lit[1] == '\'' || lit[1] == '"') && lit.back() == lit[1],
          "byte literal delimiters", bytes);
    for (char c : lit) check(c >= 0x20 && c <= 0x7e, "byte literal is printable ASCII", bytes);
}

// Properties every accepted payload packet must have.
void check_payload_packet(const PayloadPacket& packet, size_t max_size) {
    const std::string& raw = packet.raw();
    check(raw.size() >= static_cast<size_t>(PayloadPacket::MIN_LENGTH) && raw.size() <= max_size,
          "accepted packet size within bounds", raw);
    check(is_address(packet.source()) && is_address(packet.dest()), "accepted addresses are valid", raw);
    check(AckPacket(packet.crc()).crc() == PayloadPacket::calculate_crc(raw), "CRC matches", raw);
    check(packet.payload().is_object(), "payload is an object", raw);

    // Writers and display forms must cope with anything the decoder lets through.
    const std::string compact = to_compact_json(packet.payload());
    (void)display_text(packet.payload());
    (void)display_text(packet.data());
    const std::optional<Json> again = parse_json(compact);
    check(again && *again == packet.payload(), "compact JSON reads back as the same payload", raw);

    // Whatever the encoder builds from a decoded payload must decode again.
    std::optional<long long> window;
    // The window is carried over only when it is an integer; otherwise the packet is rebuilt
    // without one. That is why the payload, and not the whole object, is compared with the
    // original below.
    if (const auto w = packet.data().find("w"); w != packet.data().end() && w->is_number_integer()) {
        window = w->get<long long>();
    }
    try {
        const PayloadPacket rebuilt =
            PayloadPacket::from_args(packet.source(), packet.dest(), packet.payload(), packet.retransmit(), window);
        const PayloadPacket decoded = PayloadPacket::from_bytes(rebuilt.raw());
        check(decoded.data() == rebuilt.data(), "encoded packet decodes to the same object", rebuilt.raw());
        check(decoded.payload() == packet.payload(), "payload survives re-encoding", rebuilt.raw());
        check(rebuilt.raw() == to_compact_json(rebuilt.data()), "raw is the compact form", rebuilt.raw());
    } catch (const PacketError& e) {
        // Only an over-long packet may be refused (the fixed members and a window take < 110 bytes).
        check(compact.size() + 110 > 65535, "encoder refused a decodable payload", e.what());
    }
}

void check_frame(const Frame& frame, size_t max_size) {
    if (const auto* ack = std::get_if<AckPacket>(&frame)) {
        check(AckPacket::from_bytes(ack->to_bytes()).crc() == ack->crc(), "ACK round trip", ack->to_bytes());
    } else if (const auto* packet = std::get_if<PayloadPacket>(&frame)) {
        check_payload_packet(*packet, max_size);
    } else {
        const auto& bad = std::get<BadPacket>(frame);
        check(!bad.raw.empty() && !bad.error.empty(), "bad frame carries bytes and reason", bad.raw);
        check_byte_literal(bad.raw);
    }
}

// Chosen by the two low bits of byte 0. With 70, the reference parser's lower bound, only frames
// of exactly that length pass; 65535 is the most that four hex digits can express.
constexpr size_t MAX_SIZES[] = {4096, 70, 128, 65535};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t config = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t max_size = MAX_SIZES[config & 3];

    check_byte_literal(stream);

    // The decoders on the whole input and on its 16-byte start.
    try {
        check_payload_packet(PayloadPacket::from_bytes(stream), 65535);
    } catch (const PacketError&) {
    }
    try {
        const AckPacket ack = AckPacket::from_bytes(stream.substr(0, 16));
        check(ack.to_bytes().size() == 16, "ACK size", stream);
    } catch (const PacketError&) {
    }

    // The parser against the literal rules, fed in chunks of pseudo-random size.
    StreamParser parser(static_cast<int>(max_size));
    test::ReferenceStreamParser reference(max_size);
    uint32_t rng = config * 2654435761u + 1;
    size_t pos = 0;
    size_t accepted = 0;  // bytes of accepted frames
    while (pos < stream.size()) {
        rng = rng * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(stream.size() - pos, 1 + ((rng >> 16) % ((config >> 2) + 1)) * 3);
        const std::string_view chunk = stream.substr(pos, n);
        pos += n;
        reference.append(chunk);
        std::optional<Frame> got = parser.feed(chunk);
        while (true) {
            const std::optional<Frame> want = reference.next_packet();
            check(got.has_value() == want.has_value(), "parser yields a frame exactly when the rules do", chunk);
            if (!got) break;
            check(describe(*got) == describe(*want), "parser frame equals the rules' frame", describe(*got));
            check_frame(*got, max_size);
            if (!std::holds_alternative<BadPacket>(*got)) accepted += describe(*got).size() - 1;
            got = parser.next_packet();
        }
        check(parser.buffer() == reference.buffer(), "parser buffer equals the rules' buffer", parser.buffer());
        check(parser.discarded_bytes() == pos - accepted - parser.buffer().size(),
              "every byte outside accepted frames is counted as discarded", chunk);
    }
    // Giving up what is held: the same frames as the rules, then an empty buffer.
    std::string dropped;
    std::string reference_dropped;
    for (int round = 0; round < 2 && !parser.buffer_empty(); ++round) {
        if (config & 0x80) break;  // also leave the held bytes to flush
        std::optional<Frame> got = parser.next_stale_packet(&dropped);
        while (true) {
            const std::optional<Frame> want = reference.next_stale_packet(reference_dropped);
            check(got.has_value() == want.has_value(), "stale frames exactly when the rules find them", dropped);
            if (!got) break;
            check(describe(*got) == describe(*want), "stale frame equals the rules' frame", describe(*got));
            check_frame(*got, max_size);
            got = parser.next_stale_packet(&dropped);
        }
        check(parser.buffer_empty() && dropped == reference_dropped, "given-up bytes are the rules' bytes", dropped);
    }
    const std::string rest = parser.flush();
    check(rest == reference.buffer() && parser.buffer_empty(), "flush hands back the buffer", rest);
    return 0;
}
