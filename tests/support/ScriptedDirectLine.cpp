/*
 * Puts a direct client on a fake serial device and plays the module at the far end. What the host
 * writes passes through the hook installed by the constructor, which acknowledges and counts
 * payload packets and delivers the script's answer back to the device. A second hook on the
 * client's log keeps the send lines for tests to read. One mutex guards the script, the packet
 * count and the kept lines.
 */
#include "ScriptedDirectLine.h"

#include "protocol/Packet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace velt::test {

namespace {

// "TX {address} {payload}" of the client, not the engine's "TX payload ..." or "TX ACK ..." lines.
bool is_send_line(const QString& text) {
    // Indexes 0 to 2 hold "TX ", 3 to 10 eight hex digits and 11 a space. "TX ACK ..." fails at
    // the latest on the K at index 5.
    if (text.size() < 12 || !text.startsWith(QStringLiteral("TX ")) || text[11] != QLatin1Char(' ')) return false;
    for (qsizetype i = 3; i < 11; ++i)
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(text[i])) return false;
    return true;
}

}  // namespace

ScriptedDirectLine::ScriptedDirectLine() {
    _tx_relay = QObject::connect(
        client.get(), &Backend::log_message, client.get(),
        [this](const QString& text) {
            const std::lock_guard lock(_mutex);
            if (is_send_line(text)) _tx << text;
        },
        Qt::DirectConnection);
    device->set_on_write([this](const std::string& bytes) {
        if (bytes.rfind("{\"H\"", 0) != 0) return;  // the host's ACKs
        const PayloadPacket packet = PayloadPacket::from_bytes(bytes);
        if (packet.retransmit()) device->deliver(AckPacket(packet.crc()).to_bytes());
        int number = 0;
        Script script;
        {
            // The script is copied and the lock released before it runs, so a script may itself
            // call set_module() without locking the mutex twice.
            const std::lock_guard lock(_mutex);
            number = ++_packets;
            script = _script;
        }
        // Packets are counted even while no script is set, so a script installed late does not
        // start at number 1.
        if (!script) return;
        const std::string answer = script(number, packet.payload());
        if (!answer.empty()) device->deliver(answer);
    });
}

ScriptedDirectLine::~ScriptedDirectLine() {
    // Both hooks capture this object, while the shared client and device may outlive it, so they
    // are removed here.
    client->stop();
    QObject::disconnect(_tx_relay);
    device->set_on_write(nullptr);
}

void ScriptedDirectLine::start_client() {
    AppConfig config;
    config.connection_mode = ConnectionMode::Direct;
    config.serial_device = QStringLiteral("/dev/ttyFAKE");
    config.firmware_packet_delay = 0.0;
    client->start(config);
}

void ScriptedDirectLine::set_module(Script script) {
    const std::lock_guard lock(_mutex);
    _script = std::move(script);
}

QStringList ScriptedDirectLine::tx_lines() const {
    // Lines logged on a job's thread reach the client's thread through its queue.
    if (QThread::currentThread() == client->thread()) {
        QElapsedTimer waited;
        waited.start();
        while (client->inbound_waiting() > 0 && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    const std::lock_guard lock(_mutex);
    return _tx;
}

std::string ScriptedDirectLine::frame(const std::string& source, const Json& payload) {
    return PayloadPacket::from_args(source, "00000000", payload).to_bytes();
}

}  // namespace velt::test
