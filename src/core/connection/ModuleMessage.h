#pragma once
// One message of the bus as a backend decoded it at its edge: what the registry
// routes. Either road makes the same messages; the topic message the gateway
// publishes for one (topic and payload text) is written only where it is shown.

#include "json/Json.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velt {

// Value paths deeper than this come from a malformed or hostile topic; nothing
// legitimate nests that deep, and tree walkers must stay clear of the stack's end.
inline constexpr size_t MAX_VALUE_PATH_SEGMENTS = 64;

// A topic cut at "/"; empty when it has more segments than any module topic can
// have (so a hostile topic of a million slashes is never split into a million texts).
QStringList split_topic(const QString& topic);

class ModuleMessage {
public:
    enum class Kind : unsigned char {
        Announce,  // {prefix}/modules: `announced` holds the blank-separated addresses
        Connect,   // {prefix}/connect: `address` is the module's (unchecked)
        Value,     // {prefix}/{address}/read/{path...}: `address` (unchecked), `path`, `value`
        Other,     // any other topic
    };

    // The MQTT road: a topic message as it arrived; a value payload is decoded
    // (JSON where it reads as such, else the text).
    static ModuleMessage from_topic(const QString& prefix, const QString& topic, const QString& payload);
    // The same from the bytes as the broker sent them (UTF-8, invalid sequences
    // replaced): a topic of plain ASCII, the usual one, is cut without making a text of each segment.
    static ModuleMessage from_topic(const QString& prefix, std::string_view topic, std::string_view payload);
    // The direct road: the first packet of a module since the start.
    static ModuleMessage connect(const QString& prefix, const QString& address);
    // The direct road: a value as the registry takes it. `payload` is the text the
    // gateway would publish, given where it is not the value's display text.
    static ModuleMessage value(const QString& prefix, const QString& address, std::vector<std::string> path,
                               Json value, QString payload = {});

    Kind kind() const { return _kind; }
    const QString& address() const { return _address; }
    const std::vector<std::string>& path() const { return _path; }
    const Json& value() const { return _value; }
    // Announce: the payload as it arrived.
    const QString& announced() const { return _payload; }

    // The topic message the gateway publishes for this (or would have): what the
    // traffic log shows.
    QString topic() const;
    QString payload() const;

    // About what the message holds in memory, for the bound of a queue of them.
    std::size_t size_estimate() const;

private:
    Kind _kind = Kind::Other;
    QString _prefix;
    QString _address;
    std::vector<std::string> _path;
    Json _value;
    // As received where the message came as text; else empty (written from the fields).
    QString _topic;
    QString _payload;
    bool _payload_from_value = false;
};

// Shared, never changed once made: the log keeps a message as long as it shows it.
using ModuleMessagePtr = std::shared_ptr<const ModuleMessage>;

}  // namespace velt

Q_DECLARE_METATYPE(velt::ModuleMessagePtr)
