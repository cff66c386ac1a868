#pragma once
// Port modes and how a module's reported port mapping is read.

#include "json/Json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace velt {

// Mode texts in the order of the choice lists.
extern const QStringList BASE_PORT_MODES;
extern const QStringList PWM_PORT_MODES;
extern const QStringList ADC_PORT_MODES;
// All 18, base then PWM then ADC.
extern const QStringList PORT_MODES;
extern const QStringList PORT_NAMES;  // "A", "B", "C"

// The neutral mode: never written into a mapping, shown for ports a mapping leaves out.
inline const QString SENSOR_AUTODETECT = QStringLiteral("sensor-autodetect");
// Texts a module may answer instead of a mapping; both mean "every port in sensor-autodetect".
inline const QString PORT_TABLE_EMPTY = QStringLiteral("PORT TABLE EMPTY");
inline const QString PORT_TABLE_TRUNCATED = QStringLiteral("PORT TABLE TRUNCATED");

// Port name -> mode text.
using PortMapping = std::map<QString, QString>;

// The modes a port offers: base modes then ADC (port A) or PWM (ports B and C).
QStringList port_choices(const QString& port);

bool is_port_table_marker(const Json& value);

// Canonical text of a mapping, for comparing only: members sorted by name, compact.
// Anything but an object counts as the empty object.
std::string port_key(const Json& value);
std::string port_key(const PortMapping& mapping);

// A reported `port` value as a mapping: a marker text gives the empty mapping, an
// object its members with names and values as display texts, anything else (or
// nothing) gives none.
std::optional<PortMapping> port_mapping_response(const Json* value);

}  // namespace velt
