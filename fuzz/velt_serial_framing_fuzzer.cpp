// libFuzzer target for the serial bus engine's framing: random byte streams with
// valid frames embedded after arbitrary noise go through the engine (fake port, fake
// clock: reads, the stream parser, the partial-frame timeout, ACK queueing), and
// every embedded frame must come out as a received packet.
//
// Input layout: byte 0 picks the baud rate; then segments, each an op byte and its
// arguments:
//   op % 4 == 0: noise, next byte n, then n bytes as they are
//   op % 4 == 1: a valid frame for the host; next byte sizes its payload text
//                (op & 4: reliable)
//   op % 4 == 2: a pause before the next bytes, next byte * 20 ms
//   op % 4 == 3: a chunk boundary (the bytes so far arrive together)

#include "FuzzCheck.h"
#include "connection/SerialBus.h"
#include "protocol/Packet.h"
#include "protocol/StreamParser.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/TestAccess.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velt;
using velt::fuzz::check;

struct Embedded {
    std::string raw;
    std::size_t at;  // stream offset
};

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool done() const { return _pos >= _size; }
    uint8_t byte() { return _pos < _size ? _data[_pos++] : 0; }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, _size - _pos);
        const std::string_view out(reinterpret_cast<const char*>(_data + _pos), n);
        _pos += n;
        return out;
    }

private:
    const uint8_t* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};

std::string frame_for_host(int index, uint8_t size, bool reliable) {
    char source[9];
    std::snprintf(source, sizeof source, "0a1b2c%02x", static_cast<unsigned>(index & 0xff));
    Json payload = Json::object();
    payload["n"] = index;
    payload["t"] = std::string(size % 200, static_cast<char>('a' + index % 26));
    return PayloadPacket::from_args(source, "00000000", payload, reliable).raw();
}

// A valid payload frame starting before `at` whose bytes reach over it: the embedded
// frame is then that frame's content, legitimately.
bool enclosed_by_a_valid_frame(const std::string& stream, std::size_t at) {
    for (std::size_t start = stream.rfind(PAYLOAD_PREFIX, at == 0 ? 0 : at - 1); start != std::string::npos && start < at;
         start = start == 0 ? std::string::npos : stream.rfind(PAYLOAD_PREFIX, start - 1)) {
        const std::string_view digits = std::string_view(stream).substr(start + PayloadPacket::LENGTH_START, 4);
        if (digits.size() < 4 || !is_hex_digits(digits, 4)) continue;
        const std::size_t length = std::stoul(std::string(digits), nullptr, 16);
        if (start + length <= at || start + length > stream.size()) continue;
        try {
            (void)PayloadPacket::from_bytes(std::string_view(stream).substr(start, length));
            return true;
        } catch (const PacketError&) {
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in(data, size);
    const int baud = (in.byte() & 1) ? 115200 : 19200;

    test::FakeClock clock;
    const auto device = test::FakeSerialDevice::create(&clock);
    AppConfig config;
    config.connection_mode = ConnectionMode::Direct;
    config.serial_device = QStringLiteral("/dev/ttyFUZZ");
    config.serial_baudrate = baud;
    std::vector<std::string> received;
    SerialBus bus(
        config, [&](const PayloadPacket& packet) { received.push_back(packet.raw()); }, [](bool, const QString&) {},
        [](const QString&) {}, device->factory(), clock);
    bus.set_idle_wait([&](double seconds) { clock.advance(seconds); });
    bus.run_pass();  // opens the port

    std::string stream;
    std::vector<Embedded> embedded;
    std::string chunk;
    double at = clock.now();
    const auto send_chunk = [&] {
        if (!chunk.empty()) device->deliver_at(at, chunk);
        chunk.clear();
    };
    int frames = 0;
    while (!in.done() && stream.size() < 64 * 1024) {
        const uint8_t op = in.byte();
        switch (op % 4) {
            case 0: {
                const std::string_view noise = in.bytes(in.byte());
                stream += noise;
                chunk += noise;
                break;
            }
            case 1: {
                const std::string frame = frame_for_host(frames++, in.byte(), (op & 4) != 0);
                embedded.push_back({frame, stream.size()});
                stream += frame;
                chunk += frame;
                break;
            }
            case 2:
                send_chunk();
                at += in.byte() * 0.02;
                break;
            default:
                send_chunk();
                break;
        }
    }
    send_chunk();
    // Long enough for every held partial frame to expire.
    const double end = at + TestAccess::packet_timeout(bus) + 1.0;
    while (clock.now() < end) bus.run_pass();

    check(bus.health().snapshot().line.packets_received == received.size(), "every accepted packet is counted");
    std::size_t next = 0;
    for (const Embedded& frame : embedded) {
        // In stream order: what came out before this frame cannot be it.
        std::size_t found = next;
        while (found < received.size() && received[found] != frame.raw) ++found;
        if (found < received.size()) {
            next = found + 1;
            continue;
        }
        check(enclosed_by_a_valid_frame(stream, frame.at), "embedded frame found after noise", frame.raw);
    }
    return 0;
}
