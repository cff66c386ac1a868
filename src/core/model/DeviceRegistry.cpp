#include "model/DeviceRegistry.h"

#include "model/WallClock.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velt {

namespace {

bool is_hex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

bool is_velt_address(const QString& text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_identify_field(std::string_view name) {
    return std::find(IDENTIFY_FIELDS.begin(), IDENTIFY_FIELDS.end(), name) != IDENTIFY_FIELDS.end();
}

QStringList split_topic(const QString& topic) {
    if (static_cast<size_t>(topic.count(QLatin1Char('/'))) > MAX_VALUE_PATH_SEGMENTS + 2) return {};
    return topic.split(QLatin1Char('/'));
}

DeviceRegistry::DeviceRegistry(const Clock* clock) : _clock(clock) {}

DeviceState& DeviceRegistry::ensure(const QString& address) {
    if (!is_velt_address(address)) throw std::invalid_argument("invalid VELT address");
    const QString key = address.toLower();
    if (DeviceState* existing = find(key)) return *existing;
    if (_devices.size() >= MAX_DEVICES) throw std::length_error("too many VELT modules");
    _devices.push_back(std::make_unique<DeviceState>(key, _clock));
    _index.insert(key, _devices.back().get());
    return *_devices.back();
}

DeviceState* DeviceRegistry::find(const QString& address) const {
    if (!is_velt_address(address)) return nullptr;
    return _index.value(address.toLower(), nullptr);
}

std::vector<DeviceState*> DeviceRegistry::announce_many(const QString& payload) {
    std::vector<DeviceState*> result;
    qsizetype i = 0;
    const qsizetype n = payload.size();
    while (i < n) {
        while (i < n && payload[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < n && !payload[i].isSpace()) ++i;
        if (i - start != 8) continue;
        const QString word = payload.mid(start, 8);
        if (!is_velt_address(word)) continue;
        try {
            result.push_back(&ensure(word));
        } catch (const std::length_error&) {
            // Full: further new addresses are dropped, known ones still count.
        }
    }
    return result;
}

void DeviceRegistry::remove(const QString& address) {
    const QString key = address.toLower();
    if (_index.remove(key) == 0) return;
    std::erase_if(_devices, [&](const auto& device) { return device->address == key; });
}

void DeviceRegistry::clear() {
    _index.clear();
    _devices.clear();
}

DeviceState* DeviceRegistry::process_topic(const QString& prefix, const QString& topic, const QString& payload) {
    return process_topic(prefix, split_topic(topic), payload);
}

DeviceState* DeviceRegistry::process_topic(const QString& prefix, const QStringList& segments,
                                           const QString& payload) {
    return _store_value(prefix, segments, payload).first;
}

std::pair<DeviceState*, const Json*> DeviceRegistry::_store_value(const QString& prefix, const QStringList& segments,
                                                                  const QString& payload) {
    if (segments.size() < 4 || segments[0] != prefix || segments[2] != QLatin1String("read") ||
        !is_velt_address(segments[1])) {
        return {};
    }
    if (static_cast<size_t>(segments.size() - 3) > MAX_VALUE_PATH_SEGMENTS) return {};
    DeviceState* device = nullptr;
    try {
        device = &ensure(segments[1]);
    } catch (const std::length_error&) {
        return {};
    }
    std::vector<std::string> path;
    path.reserve(static_cast<size_t>(segments.size() - 3));
    for (qsizetype i = 3; i < segments.size(); ++i) path.push_back(segments[i].toStdString());
    Json value = decode_mqtt_value(payload);
    if (const std::size_t cut = cut_members(value)) _report_drop(*device, segments, cut, false);
    const Json* stored = device->set_path(path, std::move(value));
    device->traffic.record(device->last_seen);
    if (!stored) {
        _report_drop(*device, segments, 0, true);
        return {};
    }
    if (_history && (stored->is_number() || stored->is_object())) _history->record(device->address, path, *stored, wall_now());
    return {device, stored};
}

void DeviceRegistry::_report_drop(DeviceState& device, const QStringList& segments, std::size_t members,
                                  bool refused) {
    ++device.dropped_values;
    const double now = _clock->now();
    if (device.drop_logged_at && now - *device.drop_logged_at < DROP_LOG_INTERVAL) return;
    const std::uint64_t unlogged = device.dropped_values - device.dropped_logged - 1;
    device.drop_logged_at = now;
    device.dropped_logged = device.dropped_values;
    if (!_log) return;
    const QString path = segments.mid(3).join(QLatin1Char('/'));
    QString line = refused ? QStringLiteral("Module %1: value %2 dropped, the module already holds %3 values (the most kept)")
                                 .arg(device.address, path)
                                 .arg(MAX_MODULE_VALUES)
                           : QStringLiteral("Module %1: value %2 cut, %3 members dropped (at most %4 per object)")
                                 .arg(device.address, path)
                                 .arg(members)
                                 .arg(MAX_OBJECT_MEMBERS);
    if (unlogged > 0) line += QStringLiteral("; %1 more values cut or dropped since the last such line").arg(unlogged);
    _log(line);
}

RoutedMessage DeviceRegistry::route(const QString& prefix, const QString& topic, const QString& payload) {
    RoutedMessage routed;
    if (topic.size() == prefix.size() + 8 && topic.startsWith(prefix) && topic.endsWith(QLatin1String("/modules"))) {
        routed.kind = RoutedMessage::Kind::Announced;
        routed.devices = announce_many(payload);
        return routed;
    }
    if (topic.size() == prefix.size() + 8 && topic.startsWith(prefix) && topic.endsWith(QLatin1String("/connect"))) {
        try {
            DeviceState& device = ensure(payload.trimmed());
            device.touch();
            routed.kind = RoutedMessage::Kind::Connected;
            routed.devices.push_back(&device);
        } catch (const std::exception&) {
            // not an address, or the registry is full
        }
        return routed;
    }
    QStringList segments = split_topic(topic);
    const auto [device, value] = _store_value(prefix, segments, payload);
    if (!device) return routed;
    routed.kind = RoutedMessage::Kind::Value;
    routed.devices.push_back(device);
    routed.segments = std::move(segments);
    routed.value = value;
    return routed;
}

void DeviceRegistry::set_clock(const Clock* clock) {
    _clock = clock;
    for (auto& device : _devices) device->set_clock(clock);
}

}  // namespace velt
