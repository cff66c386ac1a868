#pragma once
// A main window on a fake backend with its cache in a temporary folder and a
// fake monotonic clock.

#include "MainWindow.h"
#include "ModuleRows.h"
#include "connection/ConnectionClient.h"
#include "model/ModuleCache.h"
#include "support/EventLoop.h"
#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/ScriptedPrompts.h"
#include "LogModel.h"
#include "tabs/DiagnosticsTab.h"

#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace velt::test {

class MainWindowFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString cache_path = dir.filePath(QStringLiteral("velt-ui/modules.json"));
    FakeClock clock{1000.0};
    FakeBackendFactory factory;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    AppConfig config;
    std::unique_ptr<MainWindow> window;
    QPointer<FakeBackend> backend;

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void open_window() {
        const int backends_before = factory.created();
        window = std::make_unique<MainWindow>(config, std::make_shared<ModuleCache>(cache_path), prompts);
        window->set_clock(&clock);
        window->connection().set_backend_factory(factory.function());
        // The one-second refresh runs only when a test calls it.
        window->refresh_timer->stop();
        ASSERT_TRUE(wait_until([&] { return factory.created() == backends_before + 1; }));
        backend = factory.last();
    }

    // One message, then what the window does when the event loop comes back.
    void rx(const QString& topic, const QString& payload) {
        backend->deliver(topic, payload);
        window->flush_pending();
    }

    QListWidgetItem* item(const QString& address) const { return window->module_rows().list_item(address); }
    QStringList item_lines(const QString& address) const {
        QListWidgetItem* entry = item(address);
        return entry ? entry->text().split(QLatin1Char('\n')) : QStringList();
    }
    QStringList list_addresses() const {
        QStringList out;
        for (int row = 0; row < window->module_list()->count(); ++row) {
            out << window->module_list()->item(row)->data(Qt::UserRole).toString();
        }
        return out;
    }
    // The window appends log lines and rewrites the cache once per event-loop turn.
    QStringList log_lines() const {
        window->flush_pending();
        return window->diagnostics_tab()->log_model()->texts();
    }
    QByteArray cache_text() const {
        if (window) window->flush_pending();
        QFile file(cache_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write_cache(const QByteArray& text) {
        ModuleCache(cache_path).save({});  // creates the folder
        QFile file(cache_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

}  // namespace velt::test
