#pragma once
// The stream parser's extraction rules applied literally on a plain string, one
// dropped byte at a time: what the real parser must match, for its tests and its
// fuzzer. Slow on purpose; no shortcuts to share a fault with.

#include "protocol/Packet.h"
#include "protocol/StreamParser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace velt::test {

class ReferenceStreamParser {
public:
    explicit ReferenceStreamParser(size_t max) : _max(max) {}

    void append(std::string_view chunk) { _buf.append(chunk); }
    std::optional<Frame> feed(std::string_view chunk) {
        append(chunk);
        return next_packet();
    }
    // Candidates that fail inside a refused frame's claimed bytes are skipped.
    std::optional<Frame> next_packet() {
        while (true) {
            bool quiet = false;
            std::optional<Frame> frame = _extract(quiet);
            if (!quiet) return frame;
        }
    }
    // Gives up the held frame: its first byte goes, what follows is searched again,
    // and nothing that fails among the held bytes is reported.
    std::optional<Frame> next_stale_packet(std::string& dropped) {
        _sink = &dropped;
        std::optional<Frame> frame = next_packet();
        while (!frame && !_buf.empty()) {
            _quiet = std::max(_quiet, _pos + _buf.size());
            _drop(1);
            frame = next_packet();
        }
        _sink = nullptr;
        return frame;
    }
    const std::string& buffer() const { return _buf; }

private:
    std::optional<Frame> _extract(bool& quiet) {
        while (!_buf.empty()) {
            if (_buf.rfind(PAYLOAD_PREFIX, 0) == 0 || _buf.rfind(ACK_PREFIX, 0) == 0) break;
            if (_buf.size() < 6 &&
                (PAYLOAD_PREFIX.substr(0, _buf.size()) == _buf || ACK_PREFIX.substr(0, _buf.size()) == _buf)) {
                break;
            }
            _drop(1);
        }
        if (_buf.empty()) return std::nullopt;
        const bool inside = _pos < _quiet;
        // A refused frame costs one byte; a failed frame also claims its bytes.
        const auto refused = [&](const std::string& f, std::string error, bool claims) {
            quiet = inside;
            if (claims) _quiet = std::max(_quiet, _pos + f.size());
            _drop(1);
            return Frame(BadPacket{f, std::move(error)});
        };
        if (_buf.rfind(ACK_PREFIX, 0) == 0) {
            if (_buf.size() < 16) return std::nullopt;
            const std::string f = _buf.substr(0, 16);
            try {
                const AckPacket ack = AckPacket::from_bytes(f);
                _erase(16);
                return Frame(ack);
            } catch (const PacketError& e) {
                return refused(f, e.what(), true);
            }
        }
        if (_buf.size() < 20) return std::nullopt;
        const std::string h = _buf.substr(0, 20);
        auto hex_at = [&h](size_t from, size_t n) { return is_hex_digits(std::string_view(h).substr(from, n), n); };
        if (!(h.rfind(PAYLOAD_PREFIX, 0) == 0 && hex_at(6, 2) && h.compare(8, 7, "\",\"l\":\"") == 0 &&
              hex_at(15, 4) && h[19] == '"')) {
            return refused(h, "invalid payload header", false);
        }
        if (h.compare(6, 2, "01") != 0) return refused(h, "unsupported VELT version", false);
        const size_t length = std::stoul(h.substr(15, 4), nullptr, 16);
        if (length < 70 || length > _max) return refused(h, "invalid packet length: " + std::to_string(length), false);
        if (_buf.size() < length) return std::nullopt;
        const std::string f = _buf.substr(0, length);
        try {
            const PayloadPacket packet = PayloadPacket::from_bytes(f);
            _erase(length);
            return Frame(packet);
        } catch (const PacketError& e) {
            return refused(f, e.what(), true);
        }
    }
    void _erase(size_t n) {
        _buf.erase(0, n);
        _pos += n;
    }
    // Bytes that go in no frame.
    void _drop(size_t n) {
        if (_sink) _sink->append(_buf, 0, n);
        _erase(n);
    }

    size_t _max;
    std::string _buf;
    size_t _pos = 0;    // stream offset of _buf[0]
    size_t _quiet = 0;  // end of the last refused frame's claim
    std::string* _sink = nullptr;
};

}  // namespace velt::test
