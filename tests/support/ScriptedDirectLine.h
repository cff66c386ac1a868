#pragma once
// A direct client on a fake serial line whose module answers the host's payload
// packets by script, for request/response tests on the direct road. The script
// runs on the serial worker thread.

#include "FakeSerialPort.h"
#include "connection/DirectClient.h"
#include "json/Json.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velt::test {

class ScriptedDirectLine {
public:
    // Given the number of the host's payload packet (1, 2, ...) and its payload,
    // returns the bytes the module sends back ("" for none).
    using Script = std::function<std::string(int number, const Json& payload)>;

    ScriptedDirectLine();
    ~ScriptedDirectLine();

    ScriptedDirectLine(const ScriptedDirectLine&) = delete;
    ScriptedDirectLine& operator=(const ScriptedDirectLine&) = delete;

    // Starts the client in direct mode on the fake line, without firmware pacing.
    void start_client();
    void set_module(Script script);

    // The client's "TX {address} {payload}" lines, one per queued packet.
    QStringList tx_lines() const;
    int sends() const { return static_cast<int>(tx_lines().size()); }

    // A payload frame from `source` to the host.
    static std::string frame(const std::string& source, const Json& payload);

    const std::shared_ptr<FakeSerialDevice> device = FakeSerialDevice::create();
    const std::shared_ptr<DirectClient> client = std::make_shared<DirectClient>(device->factory());

private:
    QMetaObject::Connection _tx_relay;
    mutable std::mutex _mutex;
    QStringList _tx;
    int _packets = 0;
    Script _script;
};

}  // namespace velt::test
