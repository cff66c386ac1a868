/*
 * Keeps the table of known modules and turns incoming topic messages into changes to it. _devices
 * owns the devices in creation order, while _index maps each lower-case address to a raw pointer
 * to one of them, so both must change together. Values arrive through route() or process_topic()
 * and pass through _store_value(), which creates the device if needed, trims and stores the value,
 * then informs history and listener. A full table destroys devices to make room, so pointers
 * handed out earlier may not survive a later message.
 */
#include "model/DeviceRegistry.h"

#include "model/WallClock.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velt {

namespace {

// Compares with ASCII ranges only, so digits of other scripts are refused.
bool is_hex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

// Both letter cases pass; find() and ensure() fold to lower case, so "00AB12CD" and "00ab12cd"
// name one device.
bool is_velt_address(const QString& text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_identify_field(std::string_view name) {
    return std::find(IDENTIFY_FIELDS.begin(), IDENTIFY_FIELDS.end(), name) != IDENTIFY_FIELDS.end();
}

// The clock is also handed to each new device, so it must stay alive until set_clock() replaces
// it.
DeviceRegistry::DeviceRegistry(const Clock* clock) : _clock(clock) {}

// Throws on a malformed address before anything changes. Eviction runs before the insertion, so
// the newcomer cannot be among the victims. Each device sits behind a unique_ptr, so references
// stay valid when the vector grows.
DeviceState& DeviceRegistry::ensure(const QString& address) {
    if (!is_velt_address(address)) throw std::invalid_argument("invalid VELT address");
    const QString key = address.toLower();
    if (DeviceState* existing = find(key)) return *existing;
    if (_devices.size() >= MAX_DEVICES) _evict_for(key);
    _devices.push_back(std::make_unique<DeviceState>(key, _clock));
    _index.insert(key, _devices.back().get());
    if (_listener) _listener->device_added(*_devices.back());
    return *_devices.back();
}

DeviceState* DeviceRegistry::find(const QString& address) const {
    if (!is_velt_address(address)) return nullptr;
    return _index.value(address.toLower(), nullptr);
}

// Splits the payload at white space and returns devices in announced order; an address named twice
// appears twice. Announcements never evict, because ensure() is called only for known room. Only
// the first dropped address can raise the notice.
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
        if (DeviceState* known = find(word)) {
            result.push_back(known);
        } else if (_devices.size() < MAX_DEVICES) {
            result.push_back(&ensure(word));
        } else if (_dropped_announcements++ == 0 && _notice) {
            // Full: new addresses are dropped, known ones still count.
            _notice(QStringLiteral("Module registry full (%1 modules): new announced addresses are ignored")
                        .arg(MAX_DEVICES));
        }
    }
    return result;
}

void DeviceRegistry::_evict_for(const QString& newcomer) {
    // Announced-only modules (never heard, not from the cache) go first, oldest
    // announcement first; then the modules heard least recently.
    std::vector<size_t> order(_devices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto announced_only = [this](size_t i) { return !_devices[i]->seen_live && !_devices[i]->loaded_from_cache; };
    // A device without a wall time counts as 0.0 and so sorts ahead of those with a real one.
    const auto heard_at = [this](size_t i) { return _devices[i]->last_seen_wall.value_or(0.0); };
    // Devices are appended and erase_if keeps their order, so a smaller index means an older
    // device; it also breaks ties between equal times.
    const auto before = [&](size_t a, size_t b) {
        if (announced_only(a) != announced_only(b)) return announced_only(a);
        if (announced_only(a)) return a < b;
        return heard_at(a) != heard_at(b) ? heard_at(a) < heard_at(b) : a < b;
    };
    const size_t count = std::min(DEVICE_EVICTION_BATCH, order.size());
    // Only the set of victims matters, not its order, so a full sort is not needed: afterwards the
    // first count entries are the ones to go. The position count - 1 requires a count of at least
    // 1.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count - 1), order.end(), before);
    std::vector<bool> gone(_devices.size(), false);
    size_t announced = 0;
    QStringList forgotten;
    for (size_t k = 0; k < count; ++k) {
        gone[order[k]] = true;
        if (announced_only(order[k])) ++announced;
        forgotten << _devices[order[k]]->address;
        _index.remove(_devices[order[k]]->address);
    }
    // The predicate sees the devices in order, once each, so i keeps step with gone.
    size_t i = 0;
    std::erase_if(_devices, [&](const auto&) { return gone[i++]; });
    _evicted << forgotten;
    // The devices are already destroyed here, which is why their addresses were copied into
    // forgotten first.
    if (_listener) {
        for (const QString& address : forgotten) _listener->device_removed(address);
    }
    if (_notice) {
        _notice(QStringLiteral("Module registry full (%1 modules): forgot %2 announced-only and %3 least recently "
                               "heard modules to make room for %4")
                    .arg(MAX_DEVICES)
                    .arg(announced)
                    .arg(count - announced)
                    .arg(newcomer));
    }
}

// Addresses pile up over several evictions until collected; taking them empties the list, so each
// eviction is handed out once.
QStringList DeviceRegistry::take_evicted() { return std::exchange(_evicted, {}); }

// An unknown address returns without telling the listener. Removals made here are not added to
// _evicted.
void DeviceRegistry::remove(const QString& address) {
    const QString key = address.toLower();
    if (_index.remove(key) == 0) return;
    std::erase_if(_devices, [&](const auto& device) { return device->address == key; });
    if (_listener) _listener->device_removed(key);
}

void DeviceRegistry::clear() {
    _index.clear();
    _devices.clear();
    _evicted.clear();
    if (_listener) _listener->devices_cleared();
}

// Stores value messages only; other kinds give null. Evictions caused here stay queued for
// take_evicted().
DeviceState* DeviceRegistry::process_topic(const QString& prefix, const QString& topic, const QString& payload) {
    return _store_value(ModuleMessage::from_topic(prefix, topic, payload)).first;
}

// Returns an empty pair when nothing was stored. The address and path are checked before ensure(),
// so a malformed message cannot create a device or evict one.
std::pair<DeviceState*, const Json*> DeviceRegistry::_store_value(const ModuleMessage& message) {
    if (message.kind() != ModuleMessage::Kind::Value || !is_velt_address(message.address())) return {};
    const std::vector<std::string>& path = message.path();
    if (path.empty() || path.size() > MAX_VALUE_PATH_SEGMENTS) return {};
    DeviceState* device = &ensure(message.address());
    Json value = message.value();
    if (const std::size_t cut = cut_members(value)) _report_drop(*device, path, cut, false);
    const Json* stored = device->set_path(path, std::move(value));
    // Recorded before the check below, so a refused value still counts as traffic.
    device->traffic.record(device->last_seen);
    if (!stored) {
        _report_drop(*device, path, 0, true);
        return {};
    }
    if (_history && (stored->is_number() || stored->is_object())) _history->record(device->address, path, *stored, wall_now());
    if (_listener) _listener->device_changed(*device);
    return {device, stored};
}

// Counts every drop but logs at most one per device within DROP_LOG_INTERVAL. With counters
// starting at 0, the first drop logs with unlogged = 0; after four silent ones the next logged
// drop is the sixth, giving 6 - 1 - 1 = 4.
void DeviceRegistry::_report_drop(DeviceState& device, const std::vector<std::string>& path, std::size_t members,
                                  bool refused) {
    ++device.dropped_values;
    const double now = _clock->now();
    if (device.drop_logged_at && now - *device.drop_logged_at < DROP_LOG_INTERVAL) return;
    const std::uint64_t unlogged = device.dropped_values - device.dropped_logged - 1;
    device.drop_logged_at = now;
    device.dropped_logged = device.dropped_values;
    if (!_notice) return;
    QStringList segments;
    for (const std::string& segment : path) segments << QString::fromStdString(segment);
    const QString shown = segments.join(QLatin1Char('/'));
    QString line = refused ? QStringLiteral("Module %1: value %2 dropped, the module already holds %3 values (the most kept)")
                                 .arg(device.address, shown)
                                 .arg(MAX_MODULE_VALUES)
                           : QStringLiteral("Module %1: value %2 cut, %3 members dropped (at most %4 per object)")
                                 .arg(device.address, shown)
                                 .arg(members)
                                 .arg(MAX_OBJECT_MEMBERS);
    if (unlogged > 0) line += QStringLiteral("; %1 more values cut or dropped since the last such line").arg(unlogged);
    _notice(line);
}

RoutedMessage DeviceRegistry::route(const QString& prefix, const QString& topic, const QString& payload) {
    return route(std::make_shared<const ModuleMessage>(ModuleMessage::from_topic(prefix, topic, payload)));
}

RoutedMessage DeviceRegistry::route(const ModuleMessagePtr& message) {
    RoutedMessage routed;
    routed.message = message;
    switch (message->kind()) {
        case ModuleMessage::Kind::Announce:
            routed.kind = RoutedMessage::Kind::Announced;
            routed.devices = announce_many(message->announced());
            return routed;
        case ModuleMessage::Kind::Connect:
            if (is_velt_address(message->address())) {
                DeviceState& device = ensure(message->address());
                device.touch();
                mark_changed(device);
                routed.kind = RoutedMessage::Kind::Connected;
                routed.devices.push_back(&device);
                // Collected after ensure(), so the caller learns which devices this message pushed
                // out.
                routed.evicted = take_evicted();
            }
            return routed;
        case ModuleMessage::Kind::Value:
            break;
        case ModuleMessage::Kind::Other:
            return routed;
    }
    const auto [device, value] = _store_value(*message);
    if (!device) return routed;
    routed.kind = RoutedMessage::Kind::Value;
    routed.devices.push_back(device);
    routed.evicted = take_evicted();
    routed.value = value;
    return routed;
}

// Devices hold their own clock pointer, so existing ones must be switched too.
void DeviceRegistry::set_clock(const Clock* clock) {
    _clock = clock;
    for (auto& device : _devices) device->set_clock(clock);
}

}  // namespace velt
