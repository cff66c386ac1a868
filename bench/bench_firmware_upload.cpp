// Firmware upload over the direct road against velt-sim on a pseudo-terminal, at
// 115200 baud, timed against the protocol floor: the wire time of every request,
// answer and ACK at 10 bits per byte, the line-idle gap before every frame, and the
// firmware packet gap the host keeps after acknowledging each answer.
// A pseudo-terminal does not slow bytes down to the baud rate: both ends only keep
// their own frames apart by the wire time, so the measured time can fall below the
// floor of a real line. A ratio at or below 1 means no overhead beyond that floor.
//
// Usage: bench_firmware_upload [archive-bytes]   (default 65536)
//        VELT_SIM overrides the simulator binary.

#include "firmware/FirmwareClient.h"
#include <QCoreApplication>

#include <cstdio>

#if !defined(_WIN32)

#include "connection/DirectClient.h"
#include "connection/SerialBus.h"
#include "firmware/Archive.h"
#include "firmware/FirmwareUploader.h"
#include "protocol/Packet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int BAUD = 115200;
const char* MODULE = "1a2b3c01";

std::string be32(quint32 v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A valid plain archive of about `total` bytes: one entry file of pseudo-random bytes.
std::string make_archive(std::size_t total) {
    std::string payload;
    unsigned state = 12345;
    const std::size_t manifest_guess = 200;
    const std::size_t payload_size = total > 40 + manifest_guess ? total - 40 - manifest_guess : 1;
    payload.reserve(payload_size);
    for (std::size_t i = 0; i < payload_size; ++i) {
        state = state * 1103515245u + 12345u;
        payload.push_back(static_cast<char>(state >> 16));
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(payload), QCryptographicHash::Sha256).toHex();
    velt::Json manifest = velt::Json::object();
    manifest["format"] = 1;
    manifest["version"] = "9.9.9";
    manifest["entry"] = "main";
    manifest["files"] = velt::Json::array(
        {velt::Json{{"path", "main.py"}, {"size", payload.size()}, {"sha256", digest.toStdString()}}});
    const std::string text = velt::to_compact_json(manifest);
    const QByteArray manifest_digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
    return "VLP1" + be32(static_cast<quint32>(text.size())) + manifest_digest.toStdString() + text + payload;
}

// Records each request and its answer so the floor can be computed from the real frames.
struct Exchange {
    velt::Json request;  // as the module received it, with its request id
    velt::Json answer;
};

double wire(std::size_t bytes) { return static_cast<double>(bytes) * 10.0 / BAUD; }

double protocol_floor(const std::vector<Exchange>& exchanges, double delay) {
    const std::size_t ack = velt::AckPacket("00000000").to_bytes().size();
    double total = 0;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        velt::Json request = velt::Json::object();
        request["fw"] = exchanges[i].request;
        velt::Json answer = velt::Json::object();
        answer["fw"] = exchanges[i].answer;
        const auto out = velt::PayloadPacket::from_args("00000000", MODULE, request, true).raw().size();
        const auto in = velt::PayloadPacket::from_args(MODULE, "00000000", answer, true).raw().size();
        // request, module ACK, answer, host ACK: each after the line was idle.
        total += 4 * velt::SerialBus::LINE_IDLE_TIME + wire(out) + wire(ack) + wire(in) + wire(ack);
        if (i + 1 < exchanges.size()) {
            // The next firmware packet waits until the module can have processed the
            // host's ACK, plus the configured packet delay.
            total += static_cast<double>(ack) * velt::SerialBus::DEVICE_PROCESSING_TIME_PER_BYTE + delay;
        }
    }
    return total;
}

bool run_once(const QString& sim_binary, const QString& archive_path, double delay, std::size_t size) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("bus"));
    QProcess sim;
    sim.setProgram(sim_binary);
    sim.setArguments({QStringLiteral("--serial"), QStringLiteral("--link"), link, QStringLiteral("--baud"),
                      QString::number(BAUD), QStringLiteral("--addresses"),
                      QString::fromLatin1(MODULE), QStringLiteral("--state-interval"), QStringLiteral("DISABLED"),
                      QStringLiteral("--identify-interval"), QStringLiteral("DISABLED"), QStringLiteral("--quiet")});
    sim.start();
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
        std::fprintf(stderr, "velt-sim did not start\n");
        return false;
    }

    velt::AppConfig config;
    config.connection_mode = velt::ConnectionMode::Direct;
    config.serial_device = link;
    config.serial_baudrate = BAUD;
    config.firmware_packet_delay = delay;
    auto client = std::make_shared<velt::DirectClient>();
    client->start(config);

    std::vector<Exchange> exchanges;
    double seconds = 0;
    bool ok = true;
    try {
        auto transport = std::make_shared<velt::FirmwareClient>(client, config, QString::fromLatin1(MODULE));
        transport->start(10.0);
        // A status first, so the upload starts on an open, quiet line.
        velt::FirmwareUploader warmup([&](const velt::Json& r) { return transport->request(r); });
        warmup.status();
        std::this_thread::sleep_for(std::chrono::duration<double>(delay + 0.05));
        velt::FirmwareUploader uploader([&](const velt::Json& r) {
            velt::Json answer = transport->request(r);
            velt::Json sent = r;
            sent["request_id"] = answer.value("request_id", "00000000");
            exchanges.push_back({sent, answer});
            return answer;
        });
        const auto start = std::chrono::steady_clock::now();
        uploader.upload(archive_path);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        transport->stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
        ok = false;
    }
    client->stop();
    sim.terminate();
    sim.waitForFinished(5000);
    if (!ok) return false;

    const double floor = protocol_floor(exchanges, delay);
    std::printf("upload of %zu bytes at %d baud, packet delay %.2f s: %zu requests\n", size, BAUD, delay,
                exchanges.size());
    std::printf("  measured %.3f s  protocol floor %.3f s  ratio %.3f\n", seconds, floor, seconds / floor);
    std::printf("  beyond the packet delay: %.1f ms per request\n",
                (seconds - delay * static_cast<double>(exchanges.size() - 1)) * 1000.0 /
                    static_cast<double>(exchanges.size()));
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::size_t size = argc > 1 ? static_cast<std::size_t>(std::max(1000, std::atoi(argv[1]))) : 65536;
    const char* override_sim = std::getenv("VELT_SIM");
    const QString sim = override_sim ? QString::fromLocal8Bit(override_sim)
                                     : QStringLiteral(VELT_BINARY_DIR "/tools/velt-sim/velt-sim");
    if (!QFileInfo(sim).isExecutable()) {
        std::fprintf(stderr, "no simulator at %s (build velt-sim or set VELT_SIM)\n", qPrintable(sim));
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.vlp"));
    QFile file(path);
    const std::string archive = make_archive(size);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive.data(), static_cast<qint64>(archive.size())) !=
                                                static_cast<qint64>(archive.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.close();
    velt::validate_archive(path);  // a broken bench archive should fail here, not on the module
    bool ok = true;
    for (double delay : {0.05, 0.5}) ok = run_once(sim, path, delay, archive.size()) && ok;
    return ok ? 0 : 1;
}

#else

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("bench_firmware_upload needs pseudo-terminals; not available on this platform\n");
    return 0;
}

#endif
