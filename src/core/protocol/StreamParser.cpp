#include "protocol/StreamParser.h"

#include <cstring>
#include <stdexcept>

namespace velt {

namespace {

constexpr size_t PREFIX_SIZE = 6;
constexpr size_t ACK_SIZE = 16;
constexpr size_t HEADER_SIZE = 20;
constexpr size_t MAX_LENGTH_LIMIT = 0xffff;
// Compaction moves at most as many bytes as were consumed since the last one,
// and never for less than this, so the buffer work stays linear in the input.
constexpr size_t COMPACT_MIN = 4096;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The whole buffer is a proper start of one of the two prefixes, so the next chunk may complete it.
bool is_partial_prefix(std::string_view rest) {
    return rest.size() < PREFIX_SIZE &&
           (PAYLOAD_PREFIX.substr(0, rest.size()) == rest || ACK_PREFIX.substr(0, rest.size()) == rest);
}

// {"H":"hh","l":"hhhh"  at the start of the buffer.
bool matches_header(std::string_view b) {
    static constexpr std::string_view MIDDLE = "\",\"l\":\"";
    return b.size() >= HEADER_SIZE && starts_with(b, PAYLOAD_PREFIX) && is_hex(b[6]) && is_hex(b[7]) &&
           b.compare(8, MIDDLE.size(), MIDDLE) == 0 && is_hex(b[15]) && is_hex(b[16]) && is_hex(b[17]) &&
           is_hex(b[18]) && b[19] == '"';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

StreamParser::StreamParser(int max_packet_size) : _max_packet_size(max_packet_size) {
    if (max_packet_size < PayloadPacket::MIN_LENGTH || static_cast<size_t>(max_packet_size) > MAX_LENGTH_LIMIT) {
        throw std::invalid_argument("max_packet_size must be between the protocol minimum and 65535");
    }
}

std::string_view StreamParser::buffer() const { return std::string_view(_data).substr(_start); }

std::optional<Frame> StreamParser::feed(std::string_view chunk) {
    if (chunk.empty()) throw std::invalid_argument("feed expects one or more bytes");
    _compact();
    _data.append(chunk);
    return next_packet();
}

std::string StreamParser::flush() {
    std::string out = _data.substr(_start);
    _data.clear();
    _start = 0;
    return out;
}

void StreamParser::_consume(size_t count) {
    _start += count;
    if (_start >= _data.size()) {
        _data.clear();
        _start = 0;
    }
}

void StreamParser::_compact() {
    if (_start >= COMPACT_MIN && _start >= _data.size() - _start) {
        _data.erase(0, _start);
        _start = 0;
    }
}

void StreamParser::_discard_noise() {
    // Only a '{' can begin a prefix, so everything before the next one is dropped in one step;
    // this matches dropping byte by byte.
    while (_start < _data.size()) {
        const std::string_view rest = buffer();
        if (rest.front() == '{') {
            if (starts_with(rest, PAYLOAD_PREFIX) || starts_with(rest, ACK_PREFIX) || is_partial_prefix(rest)) {
                return;
            }
            _consume(1);
            continue;
        }
        const void* brace = std::memchr(rest.data(), '{', rest.size());
        if (brace == nullptr) {
            _consume(rest.size());
            return;
        }
        _consume(static_cast<size_t>(static_cast<const char*>(brace) - rest.data()));
    }
}

std::optional<Frame> StreamParser::next_packet() {
    _discard_noise();
    const std::string_view rest = buffer();
    if (rest.empty()) return std::nullopt;

    if (starts_with(rest, ACK_PREFIX)) {
        if (rest.size() < ACK_SIZE) return std::nullopt;
        std::string frame(rest.substr(0, ACK_SIZE));
        _consume(ACK_SIZE);
        try {
            return Frame(AckPacket::from_bytes(frame));
        } catch (const PacketError& e) {
            return Frame(BadPacket{std::move(frame), e.what(), e.fault()});
        }
    }

    if (rest.size() < HEADER_SIZE) return std::nullopt;
    // A damaged header costs one byte: a real frame may start inside it.
    auto bad_header = [this, rest](std::string error, FrameFault reason = FrameFault::Header) {
        BadPacket bad{std::string(rest.substr(0, HEADER_SIZE)), std::move(error), reason};
        _consume(1);
        return Frame(std::move(bad));
    };
    if (!matches_header(rest)) return bad_header("invalid payload header");
    if (!((rest[6] == '0') && (rest[7] == '1'))) return bad_header("unsupported VELT version");
    size_t length = 0;
    for (size_t i = PayloadPacket::LENGTH_START; i < PayloadPacket::LENGTH_END; ++i) {
        length = length * 16 + static_cast<size_t>(hex_value(rest[i]));
    }
    if (length < static_cast<size_t>(PayloadPacket::MIN_LENGTH) || length > static_cast<size_t>(_max_packet_size)) {
        return bad_header("invalid packet length: " + std::to_string(length), FrameFault::Length);
    }
    if (rest.size() < length) return std::nullopt;

    std::string frame(rest.substr(0, length));
    _consume(length);
    try {
        return Frame(PayloadPacket::from_bytes(frame));
    } catch (const PacketError& e) {
        return Frame(BadPacket{std::move(frame), e.what(), e.fault()});
    }
}

}  // namespace velt
