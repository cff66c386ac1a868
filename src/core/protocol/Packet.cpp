/*
 * Builds and checks payload frames and the short ACK frames that name a payload frame by its CRC.
 * Sending encodes the members with underscores in place of the length and CRC digits, then
 * overwrites both in the finished text. Receiving parses the frame, checks its members and
 * compares the CRC last. Both directions take the CRC over text whose CRC field holds underscores,
 * so the offsets in PayloadPacket must agree with the order in which from_args adds members. A
 * packet keeps the parsed members beside the exact frame bytes, and the two must describe the same
 * frame.
 */
#include "protocol/Packet.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>

namespace velt {

namespace {

constexpr size_t ACK_SIZE = 16;
constexpr size_t MAX_PACKET_LENGTH = 0xffff;  // four hex digits of length
constexpr std::string_view CRC_MEMBER = "\"c\":\"";
// The five characters of CRC_MEMBER fill offsets 21 to 25, so the digits begin at 26, which is
// CRC_START.
constexpr size_t CRC_MEMBER_START = 21;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), to_lower_ascii);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    }
    return true;
}

// The width is a minimum, filled with zeros on the left: 79 with width 4 gives "004f". A larger
// value would come out longer, so the caller must keep it in range.
std::string hex_digits(uint32_t value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(value));
    return buf;
}

bool is_hex_text(const Json& value, size_t count) {
    return value.is_string() && is_hex_digits(value.get_ref<const std::string&>(), count);
}

// A version value as the error message shows it: texts quoted, numbers in decimal,
// anything else in its display form.
std::string version_repr(const Json& value) {
    const std::string listed = display_text(Json::array({value}));
    return listed.substr(1, listed.size() - 2);  // drop the list's brackets
}

const std::string& text_member(const Json& data, const char* name) {
    return data.at(name).get_ref<const std::string&>();
}

}  // namespace

// The count must match exactly, so a sign, a space or a "0x" in front makes the text fail.
bool is_hex_digits(std::string_view text, size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_address(std::string_view text) { return is_hex_digits(text, 8); }

std::string crc32_hex(std::string_view bytes) {
    // The inner call with a null buffer returns zlib's starting value, which the outer call then
    // carries over the bytes.
    const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    return hex_digits(static_cast<uint32_t>(crc), 8);
}

// ---------------------------------------------------------------------------

PayloadPacket PayloadPacket::from_args(std::string_view source, std::string_view dest, const Json& payload,
                                       bool retransmit, std::optional<long long> window) {
    const std::string src = lower_ascii(source);
    const std::string dst = lower_ascii(dest);
    if (!is_address(src) || !is_address(dst)) {
        throw PacketError("source and destination must be eight hexadecimal characters");
    }
    if (!payload.is_object()) throw PacketError("payload must be an object");

    // H, l and c must come out first and in this order for the fixed offsets to hold. The
    // placeholders are as wide as the digits that replace them, so filling them in moves nothing.
    Json data = Json::object();
    data["H"] = std::string(VELT_VERSION);
    data["l"] = "____";
    data["c"] = "________";
    data["d"] = dst;
    data["s"] = src;
    // Written as an integer, because from_bytes refuses true and false here.
    data["r"] = retransmit ? 1 : 0;
    if (window) data["w"] = *window;
    data["p"] = payload;

    std::string text = to_compact_json(data);
    // The size test comes first, since compare throws when its start position lies beyond the end
    // of the text.
    if (text.size() < static_cast<size_t>(CRC_END) ||
        text.compare(LENGTH_START, LENGTH_END - LENGTH_START, "____") != 0 ||
        text.compare(CRC_START, CRC_END - CRC_START, "________") != 0) {
        throw PacketError("encoder produced an incompatible field layout");
    }
    // Four hex digits cannot describe a longer frame; refuse rather than emit a broken one.
    if (text.size() > MAX_PACKET_LENGTH) {
        throw PacketError("packet of " + std::to_string(text.size()) + " bytes exceeds the maximum of " +
                          std::to_string(MAX_PACKET_LENGTH) + " bytes");
    }

    // The text already has its final size. With an empty payload and no window it is 79 bytes, so
    // the field becomes "004f". The length goes in before the CRC is taken because the CRC covers
    // it.
    const std::string length = hex_digits(static_cast<uint32_t>(text.size()), 4);
    text.replace(LENGTH_START, LENGTH_END - LENGTH_START, length);
    // The CRC field still holds its underscores here, which is the form the CRC covers.
    const std::string crc = crc32_hex(text);
    text.replace(CRC_START, CRC_END - CRC_START, crc);

    // Keeps the parsed members in step with the frame text, so crc() returns the digits that were
    // sent.
    data["l"] = length;
    data["c"] = crc;
    return PayloadPacket(std::move(data), std::move(text));
}

// Works on the frame bytes, not on re-encoded members, because different spacing or number
// spelling would change the CRC. The result matches what from_args computes before it fills in the
// field.
std::string PayloadPacket::calculate_crc(std::string_view frame) {
    // The bytes before the CRC digits, eight underscores in their place, then the rest;
    // a frame too short to reach the CRC field simply has nothing after the underscores.
    std::string covered(frame.substr(0, CRC_START));
    covered.append(CRC_END - CRC_START, '_');
    if (frame.size() > static_cast<size_t>(CRC_END)) covered.append(frame.substr(CRC_END));
    return crc32_hex(covered);
}

// Checks run from cheap to costly, and each relies on those before it. A throw that names no fault
// counts as FrameFault::Json, the default of PacketError.
PayloadPacket PayloadPacket::from_bytes(std::string_view raw) {
    if (raw.size() < static_cast<size_t>(MIN_LENGTH)) {
        throw PacketError("payload packet is too short", FrameFault::Length);
    }

    std::string detail;
    // The JSON reader would skip a byte order mark silently; a frame never has one.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") throw PacketError("invalid JSON: unexpected UTF-8 byte order mark");
    std::optional<Json> parsed = parse_json(raw, &detail);
    if (!parsed) throw PacketError("invalid JSON: " + detail);
    Json& data = *parsed;
    if (!data.is_object()) throw PacketError("packet root must be an object");

    static constexpr const char* REQUIRED[] = {"H", "c", "d", "l", "p", "r", "s"};  // character-code order
    // Gathers the absent names so that one error lists them together. The lookups below depend on
    // this check: operator[] on a non-const object would insert a null for a missing name.
    std::string missing;
    for (const char* name : REQUIRED) {
        if (!data.contains(name)) {
            if (!missing.empty()) missing += ", ";
            missing += name;
        }
    }
    if (!missing.empty()) throw PacketError("missing fields: " + missing);

    const Json& version = data["H"];
    if (!version.is_string() || version.get_ref<const std::string&>() != VELT_VERSION) {
        throw PacketError("unsupported VELT version: " + version_repr(version));
    }
    if (!is_hex_text(data["l"], 4)) throw PacketError("invalid length field");
    // The field is known to be four hex digits here, so stoul cannot fail. "004f" reads as 79 and
    // must equal the number of bytes received.
    const auto declared = std::stoul(text_member(data, "l"), nullptr, 16);
    if (declared != raw.size()) throw PacketError("declared length does not match packet length", FrameFault::Length);
    // Finding a member "c" does not show where it stands. Extra spaces or another order would
    // shift it, and calculate_crc would then put its underscores over the wrong bytes.
    if (raw.substr(CRC_MEMBER_START, CRC_MEMBER.size()) != CRC_MEMBER) {
        throw PacketError("CRC field is not at the protocol-defined offset", FrameFault::Header);
    }
    if (!is_hex_text(data["c"], 8)) throw PacketError("invalid CRC field");
    if (!is_hex_text(data["d"], 8)) throw PacketError("invalid destination address");
    if (!is_hex_text(data["s"], 8)) throw PacketError("invalid source address");
    const Json& r = data["r"];
    // Integers only: true and 1.0 compare equal to 1 elsewhere, but are not valid here.
    const bool r_valid = (r.is_number_integer() && (r == 0 || r == 1));
    if (!r_valid) throw PacketError("retransmit field must be 0 or 1");
    if (!data["p"].is_object()) throw PacketError("payload must be an object");

    // Hex digits are accepted in either case, while calculate_crc gives lower case, hence the
    // comparison that ignores case.
    const std::string expected = calculate_crc(raw);
    if (!equals_ignoring_case(expected, text_member(data, "c"))) {
        throw PacketError("CRC mismatch, expected " + expected, FrameFault::Crc);
    }
    return PayloadPacket(std::move(data), std::string(raw));
}

// The accessors rely on both factories having ensured that these members exist with the right
// type. A received packet keeps the sender's letter case, while from_args stores lower case.
std::string PayloadPacket::crc() const { return text_member(_data, "c"); }
std::string PayloadPacket::source() const { return text_member(_data, "s"); }
std::string PayloadPacket::dest() const { return text_member(_data, "d"); }
bool PayloadPacket::retransmit() const { return _data.at("r") != 0; }
const Json& PayloadPacket::payload() const { return _data.at("p"); }

bool PayloadPacket::is_firmware() const {
    const Json& p = payload();
    const auto it = p.find("fw");
    return it != p.end() && it->is_object();
}

// ---------------------------------------------------------------------------

AckPacket::AckPacket(std::string_view crc) {
    if (!is_hex_digits(crc, 8)) throw PacketError("ACK CRC must contain exactly eight hexadecimal characters");
    _crc = lower_ascii(crc);
}

AckPacket AckPacket::from_bytes(std::string_view raw) {
    // Six prefix characters, eight digits and two closing characters make the 16 bytes. The size
    // is tested first so that the later substr calls stay in range.
    if (raw.size() != ACK_SIZE || raw.substr(0, ACK_PREFIX.size()) != ACK_PREFIX || raw.substr(14) != "\"}" ||
        !is_hex_digits(raw.substr(6, 8), 8)) {
        throw PacketError("invalid ACK packet", FrameFault::Header);
    }
    return AckPacket(raw.substr(6, 8));
}

// The digits were lower-cased on construction, so an ACK received in upper case is written back in
// lower case.
std::string AckPacket::to_bytes() const {
    std::string out(ACK_PREFIX);
    out += _crc;
    out += "\"}";
    return out;
}

}  // namespace velt
