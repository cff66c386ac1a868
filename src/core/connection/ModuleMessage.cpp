/*
 * Turns bus traffic into ModuleMessage objects and writes them back as topic and payload text. A
 * topic is matched first against the two fixed names under the prefix, then against the value
 * pattern; whatever fits neither keeps the default kind, Other. The byte overload cuts plain value
 * topics itself and hands the rest to the text overload, so both must accept the same topics.
 * Messages built by connect() and value() carry no topic text, and topic() assembles it from the
 * fields on request.
 */
#include "connection/ModuleMessage.h"

#include <algorithm>
#include <utility>

namespace velt {

namespace {

// In pure ASCII one byte is one QChar, so byte offsets and text offsets agree. The cast matters
// where char is signed: bytes from 0x80 up would be negative and pass the comparison.
bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The exact size leaves no gap or overlap between prefix and name: "velt" and "/modules" need 4 +
// 8 = 12 characters. This avoids building a joined string for each message.
bool is_named_topic(const QString& prefix, const QString& topic, QLatin1String name) {
    return topic.size() == prefix.size() + name.size() && topic.startsWith(prefix) && topic.endsWith(name);
}

}  // namespace

QStringList split_topic(const QString& topic) {
    // Prefix, address, "read" and 64 path segments make 67 pieces, hence at most 66 slashes.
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
    // The size test comes first because split_topic may return an empty list. Four segments mean
    // at least one path segment, so "velt/12/read" stays Other while "velt/12/read/" is a value
    // with one empty segment.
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

ModuleMessage ModuleMessage::from_topic(const QString& prefix, std::string_view topic, std::string_view payload) {
    const size_t prefix_size = static_cast<size_t>(prefix.size());
    // A prefix with a slash is cut like any segment (and then never matches): the texts' way says so.
    if (!is_ascii(topic) || prefix.contains(QLatin1Char('/')) || topic.size() <= prefix_size + 1 ||
        topic[prefix_size] != '/') {
        return from_topic(prefix, decode_utf8_lossy(topic), decode_utf8_lossy(payload));
    }
    const auto latin1 = [](std::string_view text) {
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    };
    const auto segment_end = [&](size_t from) {
        const size_t slash = topic.find('/', from);
        return slash == std::string_view::npos ? topic.size() : slash;
    };
    // "{prefix}/{address}/read/{path...}", its segments as from_topic(QString) cuts them.
    const size_t address_end = segment_end(prefix_size + 1);
    const size_t slashes = static_cast<size_t>(std::count(topic.begin(), topic.end(), '/'));
    // The first test keeps substr within range, and the slash in "read/" guarantees a path, even
    // if its only segment is empty.
    const bool value_topic = address_end < topic.size() && topic.substr(address_end + 1, 5) == "read/" &&
                             slashes <= MAX_VALUE_PATH_SEGMENTS + 2 &&
                             QLatin1String(topic.data(), prefix.size()) == prefix;
    if (!value_topic) return from_topic(prefix, latin1(topic), decode_utf8_lossy(payload));
    ModuleMessage message;
    message._kind = Kind::Value;
    message._prefix = prefix;
    message._topic = latin1(topic);
    message._payload = decode_utf8_lossy(payload);
    message._address = latin1(topic.substr(prefix_size + 1, address_end - prefix_size - 1));
    message._path.reserve(slashes - 2);
    // Skips the six characters of "/read/". For "velt/12/read/a/b", address_end is 7, the path
    // starts at 13, and 4 slashes reserve 2 segments. A trailing slash yields a last empty
    // segment, as split() does.
    for (size_t from = address_end + 6;;) {
        const size_t end = segment_end(from);
        message._path.emplace_back(topic.substr(from, end - from));
        if (end == topic.size()) break;
        from = end + 1;
    }
    // Valid UTF-8 reads the same as its text; anything else is decoded as replaced.
    message._value = is_ascii(payload) ? decode_mqtt_value(payload) : decode_mqtt_value(message._payload);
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
    // Must be read before payload is moved from. Only a null string means "use the value's display
    // text"; an empty but non-null one is kept as the payload.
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
