#pragma once
// A main window on a fake backend for the Overview and Ports tab tests: messages are
// routed as the gateway would deliver them, and every payload that reaches the
// backend is recorded with its address.

#include "MainWindow.h"
#include "support/TopicMessage.h"
#include "ModuleListProxy.h"
#include "ModuleTableModel.h"
#include "connection/ConnectionClient.h"
#include "json/Json.h"
#include "model/DeviceState.h"
#include "model/ModuleCache.h"
#include "support/EventLoop.h"
#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/ScriptedPrompts.h"

#include <QListView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velt::test {

// Compared as standard strings so that failures print readably.
using Lines = std::vector<std::string>;

class TabWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeClock clock;
    FakeBackendFactory factory;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::unique_ptr<MainWindow> window;
    FakeBackend* backend = nullptr;

    void SetUp() override { open_window(); }

    // The tab under test: display passes render only the visible one.
    virtual QWidget* page() const { return nullptr; }

    void open_window() {
        ASSERT_TRUE(dir.isValid());
        window.reset();
        prompts->calls.clear();
        const int backends_before = factory.created();
        auto cache = std::make_shared<ModuleCache>(dir.filePath(QStringLiteral("modules.json")));
        window = std::make_unique<MainWindow>(AppConfig{}, cache, prompts);
        window->set_clock(&clock);
        window->connection().set_backend_factory(factory.function());
        // Display passes run only when a test causes them.
        window->refresh_timer->stop();
        ASSERT_TRUE(wait_until([&] { return factory.created() > backends_before; }));
        backend = factory.last();
        if (QWidget* tab = page()) window->tab_widget()->setCurrentWidget(tab);
    }

    // {prefix}/{address}/read/{path} as the gateway publishes it, then what the
    // window does when the event loop comes back.
    void receive(const QString& address, const QString& path, const QString& payload) {
        window->_on_message_received(test::topic_message(QStringLiteral("veltd/%1/read/%2").arg(address, path), payload));
        window->flush_pending();
    }
    void connect_module(const QString& address) {
        window->_on_message_received(test::topic_message(QStringLiteral("veltd/connect"), address));
    }
    void select(const QString& address) {
        const QModelIndex source = window->module_model().index_of(address, ModuleTableModel::EntryColumn);
        window->module_list()->setCurrentIndex(window->module_list_proxy().mapFromSource(source));
    }
    void select_none() { window->module_list()->setCurrentIndex(QModelIndex()); }
    DeviceState& device(const QString& address) { return *window->registry().find(address); }

    // "{address} {compact payload}" for every payload the backend took.
    Lines sent() const {
        Lines out;
        for (const SentPayload& item : backend->sent) {
            out.push_back(item.address.toStdString() + ' ' + to_compact_json(item.payload));
        }
        return out;
    }
    void clear_sent() { backend->sent.clear(); }

    // "kind|title|text" for every prompt shown.
    Lines prompt_log() const {
        Lines out;
        for (const PromptCall& call : prompts->calls) {
            out.push_back((call.kind + '|' + call.title + '|' + call.text).toStdString());
        }
        return out;
    }
};

inline std::string status_style(const char* color) { return std::string("color: ") + color + "; font-weight: bold"; }

}  // namespace velt::test
