#pragma once
// Cuts frames out of the raw RS-485 byte stream, resynchronising on the frame prefixes.

#include "protocol/Packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velt {

using Frame = std::variant<AckPacket, PayloadPacket, BadPacket>;

class StreamParser {
public:
    // Throws std::invalid_argument outside MIN_LENGTH..65535.
    explicit StreamParser(int max_packet_size = 4096);

    // Appends a chunk and returns the first frame now complete. An empty chunk
    // throws std::invalid_argument "feed expects one or more bytes".
    std::optional<Frame> feed(std::string_view chunk);
    // Next frame from what is already buffered.
    std::optional<Frame> next_packet();
    // Gives up waiting for the rest of what is buffered. The frame at the front no
    // longer claims its bytes, so frames that start inside them still come out, one
    // per call; refused candidates among those bytes are not reported, being only the
    // given-up frame's content. Once nothing complete is left, the buffer is empty.
    // `dropped` collects the bytes that went in no frame.
    std::optional<Frame> next_stale_packet(std::string* dropped = nullptr);
    // All buffered bytes; the buffer is empty afterwards.
    std::string flush();

    // Bytes received and not yet consumed.
    std::string_view buffer() const;
    bool buffer_empty() const { return buffer().empty(); }
    int max_packet_size() const { return _max_packet_size; }
    // Received bytes that left the buffer in no accepted frame: noise, refused and
    // given-up frames, flushed bytes.
    std::uint64_t discarded_bytes() const { return _discarded; }

private:
    // One extraction step; `quiet` tells that a refused candidate inside an earlier
    // refused frame came out, which the caller skips.
    std::optional<Frame> _extract(bool& quiet);
    void _discard_noise();
    void _consume(size_t count);
    void _discard(size_t count);
    // Drops the consumed prefix once it outweighs the rest (amortised linear).
    void _compact();
    // Stream offset of the first unconsumed byte.
    std::uint64_t _position() const { return _base + _start; }

    int _max_packet_size;
    std::string _data;   // consumed bytes stay at the front until compaction
    size_t _start = 0;   // first unconsumed byte; keeps consumption O(1)
    std::uint64_t _base = 0;  // stream offset of _data[0]
    // A frame that failed its check claimed the stream up to here; candidates that
    // start before it and fail too are its own content, not frames of their own.
    std::uint64_t _quiet_until = 0;
    std::uint64_t _discarded = 0;
    std::string* _drop_sink = nullptr;  // set while next_stale_packet runs
};

}  // namespace velt
