// libFuzzer target for the configuration file reader.
//
// The input is the file's bytes. Reading never throws and gives a record that
// passes validation; what the writer makes of that record reads back as the same
// record; line endings and a leading byte order mark change nothing.

#include "FuzzCheck.h"
#include "config/Config.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace velt;
using velt::fuzz::check;

std::string describe(const AppConfig& c) {
    return (QStringList{connection_mode_key(c.connection_mode), c.hostname, QString::number(c.port), c.username, c.password, c.prefix,
                        QString::number(c.firmware_packet_delay, 'g', 17),
                        QString::number(c.firmware_identify_wait, 'g', 17), c.serial_device,
                        QString::number(c.serial_baudrate)}
                .join(QLatin1Char('|')))
        .toStdString();
}

AppConfig read_back(const AppConfig& config) { return config_from_bytes(config_file_text(config).toUtf8()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const AppConfig config = config_from_bytes(bytes);

    try {
        validate_config(config);
    } catch (const ConfigError& e) {
        velt::fuzz::fail("a loaded record fails validation", e.what());
    }

    check(read_back(config) == config, "the written file reads back as the same record", describe(config));

    QByteArray crlf = bytes;
    crlf.replace("\n", "\r\n");
    check(config_from_bytes(crlf) == config, "CR LF line ends read the same", describe(config));
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        check(config_from_bytes("\xEF\xBB\xBF" + bytes) == config, "a byte order mark reads the same",
              describe(config));
    }
    return 0;
}
