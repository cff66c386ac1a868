#pragma once
// A main window on a fake backend with its cache in a temporary folder and a
// fake monotonic clock.

#include "MainWindow.h"
#include "BatchDialog.h"
#include "ModuleListProxy.h"
#include "ModuleTableModel.h"
#include "connection/ConnectionClient.h"
#include "model/ModuleCache.h"
#include "support/EventLoop.h"
#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/ScriptedPrompts.h"
#include "LogModel.h"
#include "tabs/DiagnosticsTab.h"

#include <QFile>
#include <QColor>
#include <QListView>
#include <QTableView>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace velt::test {

// A module's entry in the window's list, read through the list's own model.
struct ListEntry {
    QModelIndex index;  // in the list's model; invalid when the list does not show the module
    QString text() const { return index.data(Qt::DisplayRole).toString(); }
    QString toolTip() const { return index.data(Qt::ToolTipRole).toString(); }
    QColor foreground() const { return index.data(Qt::ForegroundRole).value<QColor>(); }
    explicit operator bool() const { return index.isValid(); }
    const ListEntry* operator->() const { return this; }
};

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

    ListEntry item(const QString& address) const {
        const QModelIndex source = window->module_model().index_of(address, ModuleTableModel::EntryColumn);
        return ListEntry{window->module_list_proxy().mapFromSource(source)};
    }
    QStringList item_lines(const QString& address) const {
        const ListEntry entry = item(address);
        return entry ? entry.text().split(QLatin1Char('\n')) : QStringList();
    }
    // Top to bottom as the list shows them.
    QStringList list_addresses() const {
        QStringList out;
        const QAbstractItemModel* shown = window->module_list()->model();
        for (int row = 0; row < shown->rowCount(); ++row) {
            out << shown->index(row, 0).data(ModuleTableModel::AddressRole).toString();
        }
        return out;
    }
    int list_count() const { return window->module_list()->model()->rowCount(); }
    // Clicks a module's entry in the list.
    void select(const QString& address) { window->module_list()->setCurrentIndex(item(address).index); }
    void select_none() { window->module_list()->setCurrentIndex(QModelIndex()); }
    // A cell of the batch table as it shows it.
    QModelIndex batch_index(int row, int column) const {
        return window->batch_dialog()->table()->model()->index(row, column);
    }
    QString batch_cell(int row, int column) const { return batch_index(row, column).data().toString(); }
    QColor batch_color(int row, int column) const {
        return batch_index(row, column).data(Qt::ForegroundRole).value<QColor>();
    }
    int batch_rows() const { return window->batch_dialog()->table()->model()->rowCount(); }
    // The window appends log lines and rewrites the cache once per event-loop turn.
    QStringList log_lines() const {
        window->flush_pending();
        return window->diagnostics_tab()->log_model()->texts();
    }
    QByteArray cache_text() const {
        if (window) {
            window->flush_pending();
            // Written on a worker at most every two seconds; this writes what is due and waits.
            window->flush_module_cache();
        }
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
