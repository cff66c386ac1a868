#include "connection/ModuleMessage.h"

#include <utility>

namespace velt {

namespace {

bool is_named_topic(const QString& prefix, const QString& topic, QLatin1String name) {
    return topic.size() == prefix.size() + name.size() && topic.startsWith(prefix) && topic.endsWith(name);
}

}  // namespace

QStringList split_topic(const QString& topic) {
    if (static_cast<size_t>(topic.count(QLatin1Char('/'))) > MAX_VALUE_PATH_SEGMENTS + 2) return {};
    return topic.split(QLatin1Char('/'));
}

ModuleMessage ModuleMessage::from_topic(const QString& prefix, const QString& topic, const QString& payload) {
    ModuleMessage message;
    message._prefix = prefix;
    message._topic = topic;
    message._payload = payload;
    if (is_named_topic(prefix, topic, QLatin1String("/modules"))) {
        message._kind = Kind::Announce;
        return message;
    }
    if (is_named_topic(prefix, topic, QLatin1String("/connect"))) {
        message._kind = Kind::Connect;
        message._address = payload.trimmed();
        return message;
    }
    const QStringList segments = split_topic(topic);
    if (segments.size() < 4 || segments[0] != prefix || segments[2] != QLatin1String("read") ||
        static_cast<size_t>(segments.size() - 3) > MAX_VALUE_PATH_SEGMENTS) {
        return message;
    }
    message._kind = Kind::Value;
    message._address = segments[1];
    message._path.reserve(static_cast<size_t>(segments.size() - 3));
    for (qsizetype i = 3; i < segments.size(); ++i) message._path.push_back(segments[i].toStdString());
    message._value = decode_mqtt_value(payload);
    return message;
}

ModuleMessage ModuleMessage::connect(const QString& prefix, const QString& address) {
    ModuleMessage message;
    message._kind = Kind::Connect;
    message._prefix = prefix;
    message._address = address;
    message._payload = address;
    return message;
}

ModuleMessage ModuleMessage::value(const QString& prefix, const QString& address, std::vector<std::string> path,
                                   Json value, QString payload) {
    ModuleMessage message;
    message._kind = Kind::Value;
    message._prefix = prefix;
    message._address = address;
    message._path = std::move(path);
    message._value = std::move(value);
    message._payload_from_value = payload.isNull();
    message._payload = std::move(payload);
    return message;
}

QString ModuleMessage::topic() const {
    if (!_topic.isEmpty() || _kind == Kind::Announce || _kind == Kind::Other) return _topic;
    if (_kind == Kind::Connect) return _prefix + QStringLiteral("/connect");
    QString topic = _prefix + QLatin1Char('/') + _address + QStringLiteral("/read");
    for (const std::string& segment : _path) topic += QLatin1Char('/') + QString::fromStdString(segment);
    return topic;
}

QString ModuleMessage::payload() const { return _payload_from_value ? display_qtext(_value) : _payload; }

std::size_t ModuleMessage::size_estimate() const {
    std::size_t bytes = sizeof(ModuleMessage) + 64;
    bytes += static_cast<std::size_t>(_topic.size() + _payload.size() + _address.size()) * sizeof(QChar);
    for (const std::string& segment : _path) bytes += segment.size() + sizeof(std::string);
    // Objects and lists come as text too (counted above); a leaf's own text is its size.
    if (_value.is_string()) bytes += _value.get_ref<const std::string&>().size();
    return bytes;
}

}  // namespace velt
