// Cost per value message on the direct road, on the serial worker and on the GUI
// thread: packets of 200 modules with 20 leaves each (numbers, texts, booleans, a
// list) turned into messages and routed into a registry. The reference is the
// form the road had before: each leaf written as the gateway's topic and display
// text on the worker, cut and read back as JSON on the GUI thread. Prints
// nanoseconds per message and the ratios.

#include "connection/DirectClient.h"
#include "json/Json.h"
#include "model/DeviceRegistry.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using velt::Json;

// Both roads send one packet per module in each round, so a run handles 200 x 25 = 5,000 packets.
constexpr int MODULES = 200;
constexpr int ROUNDS = 25;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the packet that all modules send in one round. It has 20 leaves: 4 plain members, 4
// sensors with 3 readings each, and 4 list items. The uptime, alias and temperatures change with
// the round, while the other values repeat; the alias cycles through 7 names, so rounds 0 and 7
// both give "Hall 0".
Json payload_of(int round) {
    Json payload = Json::object();
    payload["u"] = 3600 + round;
    payload["alias"] = "Hall " + std::to_string(round % 7);
    payload["online"] = true;
    // A null is neither object nor array, so the text walk still emits it as a message.
    payload["error"] = nullptr;
    Json sensors = Json::object();
    for (int s = 0; s < 4; ++s) {
        Json sensor = Json::object();
        sensor["tmp"] = 21.5 + round * 0.25 + s;
        sensor["hum"] = 40.0 + s;
        sensor["ok"] = s % 2 == 0;
        sensors[std::to_string(s)] = std::move(sensor);
    }
    payload["sht3x"] = std::move(sensors);
    payload["port"] = Json::array({1, 0, 1, 1});
    return payload;
}

// Eight lowercase hex digits, zero-padded: module 199 becomes 100000c7.
QString address_of(int module) { return QStringLiteral("%1").arg(0x10000000 + module, 8, 16, QLatin1Char('0')); }

// The former worker side: every leaf as the gateway's topic and display text.
void walk_as_text(const Json& object, const QString& base, std::vector<std::pair<QString, QString>>& out) {
    // Objects only extend the topic, as in base/sht3x/0/tmp, and an empty one emits nothing.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString topic = base + QLatin1Char('/') + QString::fromStdString(it.key());
        if (it->is_object()) {
            walk_as_text(*it, topic, out);
        } else if (it->is_array()) {
            // One message per item, all on the same topic: the four port values give four pairs.
            // An empty list gives none.
            for (const Json& item : *it) out.emplace_back(topic, velt::display_qtext(item));
        } else {
            out.emplace_back(topic, velt::display_qtext(*it));
        }
    }
}

// Times summed over a whole run; main divides them by the message count.
struct Split {
    double worker_ns = 0;
    double gui_ns = 0;
    std::size_t messages = 0;
};

// Runs both halves in turn on the calling thread, timing each separately. The registry is new for
// each call, so a warm-up leaves no stored values behind for the measured run.
Split text_road(const std::vector<Json>& payloads) {
    velt::DeviceRegistry registry;
    const QString prefix = QStringLiteral("veltd");
    Split split;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int m = 0; m < MODULES; ++m) {
            std::vector<std::pair<QString, QString>> texts;
            auto start = std::chrono::steady_clock::now();
            // Building the base topic is inside the timed part, since the worker side pays for it
            // with each packet.
            walk_as_text(payloads[static_cast<std::size_t>(round)], prefix + QLatin1Char('/') + address_of(m) + QStringLiteral("/read"), texts);
            split.worker_ns += seconds_since(start) * 1e9;
            start = std::chrono::steady_clock::now();
            for (const auto& [topic, payload] : texts) registry.route(prefix, topic, payload);
            split.gui_ns += seconds_since(start) * 1e9;
            split.messages += texts.size();
        }
    }
    return split;
}

// Same loop as text_road, over the same payloads and addresses, so that only the form of the
// messages differs.
Split typed_road(const std::vector<Json>& payloads) {
    velt::DeviceRegistry registry;
    const QString prefix = QStringLiteral("veltd");
    Split split;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int m = 0; m < MODULES; ++m) {
            std::vector<velt::ModuleMessagePtr> messages;
            auto start = std::chrono::steady_clock::now();
            std::vector<velt::ModuleMessage> made;
            velt::DirectClient::value_messages(prefix, address_of(m), payloads[static_cast<std::size_t>(round)], made);
            // As the backend's queue holds them.
            for (velt::ModuleMessage& message : made) messages.push_back(std::make_shared<const velt::ModuleMessage>(std::move(message)));
            // Includes the shared allocation for each message as well as making it.
            split.worker_ns += seconds_since(start) * 1e9;
            start = std::chrono::steady_clock::now();
            for (const auto& message : messages) registry.route(message);
            split.gui_ns += seconds_since(start) * 1e9;
            split.messages += messages.size();
        }
    }
    return split;
}

}  // namespace

int main() {
    // Payloads are built once, before any clock starts, and shared by both roads.
    std::vector<Json> payloads;
    for (int round = 0; round < ROUNDS; ++round) payloads.push_back(payload_of(round));
    // The results of these two runs are dropped.
    text_road(payloads);  // warm-up
    typed_road(payloads);
    const Split text = text_road(payloads);
    const Split typed = typed_road(payloads);
    // Each road is divided by its own message count.
    const auto per = [](double ns, std::size_t n) { return ns / static_cast<double>(n); };
    std::printf("%zu messages per road\n", text.messages);
    std::printf("%-34s %10s %10s %10s\n", "ns per message", "worker", "GUI", "total");
    std::printf("%-34s %10.0f %10.0f %10.0f\n", "as topic texts (reference)", per(text.worker_ns, text.messages),
                per(text.gui_ns, text.messages), per(text.worker_ns + text.gui_ns, text.messages));
    std::printf("%-34s %10.0f %10.0f %10.0f\n", "typed", per(typed.worker_ns, typed.messages),
                per(typed.gui_ns, typed.messages), per(typed.worker_ns + typed.gui_ns, typed.messages));
    // Ratios of whole-run times; below 1 the typed road is cheaper.
    std::printf("%-34s %10.2f %10.2f %10.2f\n", "typed / reference", typed.worker_ns / text.worker_ns,
                typed.gui_ns / text.gui_ns, (typed.worker_ns + typed.gui_ns) / (text.worker_ns + text.gui_ns));
    return 0;
}
