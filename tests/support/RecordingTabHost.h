#pragma once
// A window stand-in for tab tests: a session without a connection (its registry), a
// selection, scripted prompts and a record of every payload that would have reached
// the backend.

#include "ScriptedPrompts.h"
#include "TabHost.h"
#include "config/AppConfig.h"
#include "json/Json.h"
#include "model/DeviceRegistry.h"
#include "model/DeviceState.h"
#include "session/Session.h"

#include <QString>
#include <QStringList>

namespace velt::test {

class RecordingTabHost final : public TabHost {
public:
    Session app_session{AppConfig{}};
    DeviceRegistry& devices = app_session.registry();
    const AppConfig& app_config = app_session.config();
    ScriptedPrompts scripted;
    QString selected;
    // What the backend answers to a send.
    bool accept_sends = true;
    // Compact JSON of every payload handed to the backend (refused ones included).
    QStringList sent;
    QStringList log_lines;

    bool send(const Json& payload) override {
        if (selected.isEmpty()) {
            scripted.information(nullptr, QStringLiteral("No module selected"), QStringLiteral("Select a module first."));
            return false;
        }
        sent.append(to_q(to_compact_json(payload)));
        return accept_sends;
    }
    void log(const QString& text) override { log_lines.append(text); }
    DeviceState* selected_device() override { return selected.isEmpty() ? nullptr : devices.find(selected); }
    QString selected_address() const override { return selected; }
    Session& session() override { return app_session; }
    Prompts& prompts() override { return scripted; }
    QWidget* dialog_parent() override { return nullptr; }

    DeviceState& select(const QString& address) {
        DeviceState& device = devices.ensure(address);
        selected = device.address;
        return device;
    }

    // A value arriving as {prefix}/{address}/read/{path}, decoded like the router does.
    DeviceState& receive(const QString& address, const QString& path, const QString& payload) {
        DeviceState* device = devices.process_topic(app_config.prefix,
                                                    app_config.prefix + '/' + address + QStringLiteral("/read/") + path,
                                                    payload);
        return device ? *device : devices.ensure(address);
    }

    // Prompts shown so far as "kind|title|text".
    QStringList prompt_log() const {
        QStringList out;
        for (const auto& call : scripted.calls) out.append(call.kind + '|' + call.title + '|' + call.text);
        return out;
    }
};

}  // namespace velt::test
