#pragma once
// VELT v1 frames: payload packets carrying one JSON object, and ACKs naming a packet by CRC.

#include "json/Json.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velt {

inline constexpr std::string_view VELT_VERSION = "01";
inline constexpr std::string_view PAYLOAD_PREFIX = "{\"H\":\"";
inline constexpr std::string_view ACK_PREFIX = "{\"a\":\"";

// Exactly eight hexadecimal digits, either case.
bool is_address(std::string_view text);
// Exactly `count` hexadecimal digits, either case.
bool is_hex_digits(std::string_view text, size_t count);
// Standard CRC-32 (IEEE 802.3) of the bytes as 8 lower-case hex digits.
std::string crc32_hex(std::string_view bytes);

// Why a received frame was refused, in the kinds the bus health figures count.
enum class FrameFault : unsigned char {
    Header,  // frame prefix, version or fixed field positions
    Length,  // declared length out of range or not the frame's
    Crc,     // well-formed frame whose checksum does not match
    Json,    // body that is not JSON or lacks the members of a packet
    Incomplete,  // frame start whose rest never came; given up after the timeout
};
inline constexpr std::size_t FRAME_FAULT_COUNT = 5;

// A structurally invalid frame or arguments that cannot be encoded.
class PacketError : public std::invalid_argument {
public:
    explicit PacketError(const std::string& what, FrameFault fault = FrameFault::Json)
        : std::invalid_argument(what), _fault(fault) {}
    FrameFault fault() const noexcept { return _fault; }

private:
    FrameFault _fault;
};

class PayloadPacket {
public:
    static constexpr int MIN_LENGTH = 70;
    static constexpr int LENGTH_START = 15;
    static constexpr int LENGTH_END = 19;
    static constexpr int CRC_START = 26;
    static constexpr int CRC_END = 34;

    // Builds a packet; throws PacketError (or JsonEncodeError for unencodable values).
    static PayloadPacket from_args(std::string_view source, std::string_view dest, const Json& payload,
                                   bool retransmit = false, std::optional<long long> window = std::nullopt);
    // Checks one complete received frame; throws PacketError.
    static PayloadPacket from_bytes(std::string_view raw);
    // The CRC these frame bytes should carry, as 8 lower-case hex digits.
    static std::string calculate_crc(std::string_view frame);

    const Json& data() const { return _data; }
    const std::string& raw() const { return _raw; }
    const std::string& to_bytes() const { return _raw; }

    std::string crc() const;
    std::string source() const;
    std::string dest() const;
    bool retransmit() const;
    const Json& payload() const;
    // A payload whose member "fw" is an object.
    bool is_firmware() const;

private:
    PayloadPacket(Json data, std::string raw) : _data(std::move(data)), _raw(std::move(raw)) {}
    Json _data;
    std::string _raw;
};

class AckPacket {
public:
    // Throws PacketError unless `crc` is eight hex digits; stored lower-case.
    explicit AckPacket(std::string_view crc);
    // Accepts exactly the 16-byte ACK form; throws PacketError "invalid ACK packet".
    static AckPacket from_bytes(std::string_view raw);

    const std::string& crc() const { return _crc; }
    std::string to_bytes() const;

private:
    std::string _crc;
};

// A frame cut from the stream that is structurally invalid; only logged.
struct BadPacket {
    std::string raw;
    std::string error;
    FrameFault reason = FrameFault::Json;
};

}  // namespace velt
