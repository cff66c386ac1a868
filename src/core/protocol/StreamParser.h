#pragma once
// Cuts frames out of the raw RS-485 byte stream, resynchronising on the frame prefixes.

#include "protocol/Packet.h"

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
    // All buffered bytes; the buffer is empty afterwards.
    std::string flush();

    // Bytes received and not yet consumed.
    std::string_view buffer() const;
    bool buffer_empty() const { return buffer().empty(); }
    int max_packet_size() const { return _max_packet_size; }

private:
    void _discard_noise();
    void _consume(size_t count);
    // Drops the consumed prefix once it outweighs the rest (amortised linear).
    void _compact();

    int _max_packet_size;
    std::string _data;   // consumed bytes stay at the front until compaction
    size_t _start = 0;   // first unconsumed byte; keeps consumption O(1)
};

}  // namespace velt
