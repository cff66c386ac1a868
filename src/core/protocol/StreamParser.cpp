#include "protocol/StreamParser.h"

#include <algorithm>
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
    std::string out(buffer());
    _discarded += out.size();
    _base += _data.size();
    _data.clear();
    _start = 0;
    return out;
}

void StreamParser::_consume(size_t count) {
    _start += count;
    if (_start >= _data.size()) {
        _base += _data.size();
        _data.clear();
        _start = 0;
    }
}

void StreamParser::_discard(size_t count) {
    _discarded += count;
    if (_drop_sink) _drop_sink->append(buffer().substr(0, count));
    _consume(count);
}

void StreamParser::_compact() {
    if (_start >= COMPACT_MIN && _start >= _data.size() - _start) {
        _data.erase(0, _start);
        _base += _start;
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
            _discard(1);
            continue;
        }
        const void* brace = std::memchr(rest.data(), '{', rest.size());
        if (brace == nullptr) {
            _discard(rest.size());
            return;
        }
        _discard(static_cast<size_t>(static_cast<const char*>(brace) - rest.data()));
    }
}

std::optional<Frame> StreamParser::next_packet() {
    // Candidates inside a refused frame that fail as well go without a report.
    while (true) {
        bool quiet = false;
        std::optional<Frame> frame = _extract(quiet);
        if (!quiet) return frame;
    }
}

std::optional<Frame> StreamParser::next_stale_packet(std::string* dropped) {
    struct Sink {
        std::string*& slot;
        ~Sink() { slot = nullptr; }
    } const sink{_drop_sink = dropped};
    std::optional<Frame> frame = next_packet();
    while (!frame && !buffer_empty()) {
        _quiet_until = std::max(_quiet_until, _base + _data.size());
        _discard(1);
        frame = next_packet();
    }
    return frame;
}

std::optional<Frame> StreamParser::_extract(bool& quiet) {
    _discard_noise();
    const std::string_view rest = buffer();
    if (rest.empty()) return std::nullopt;
    const std::uint64_t at = _position();
    quiet = false;

    // A frame that fails its check costs one byte, and the search for the next frame
    // start goes on inside the bytes it claimed: a cut-off frame must not swallow
    // the valid frames that follow it.
    const auto refused = [this, at, &quiet](std::string raw, std::string error, FrameFault reason) {
        quiet = at < _quiet_until;
        _quiet_until = std::max(_quiet_until, at + raw.size());
        _discard(1);
        return Frame(BadPacket{std::move(raw), std::move(error), reason});
    };

    if (starts_with(rest, ACK_PREFIX)) {
        if (rest.size() < ACK_SIZE) return std::nullopt;
        std::string frame(rest.substr(0, ACK_SIZE));
        try {
            AckPacket ack = AckPacket::from_bytes(frame);
            _consume(ACK_SIZE);
            return Frame(std::move(ack));
        } catch (const PacketError& e) {
            return refused(std::move(frame), e.what(), e.fault());
        }
    }

    if (rest.size() < HEADER_SIZE) return std::nullopt;
    // A damaged header costs one byte: a real frame may start inside it.
    auto bad_header = [this, rest, at, &quiet](std::string error, FrameFault reason = FrameFault::Header) {
        quiet = at < _quiet_until;
        BadPacket bad{std::string(rest.substr(0, HEADER_SIZE)), std::move(error), reason};
        _discard(1);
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
    try {
        PayloadPacket packet = PayloadPacket::from_bytes(frame);
        _consume(length);
        return Frame(std::move(packet));
    } catch (const PacketError& e) {
        return refused(std::move(frame), e.what(), e.fault());
    }
}

}  // namespace velt
