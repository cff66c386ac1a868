#pragma once
// The two views of the registry's modules: the entries of the window's module list
// and the rows of the batch table. One place creates, renders and drops both, so
// they can never disagree about which modules exist.

#include <QHash>
#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QTableWidget;

namespace velt {

class BatchSelectionItem;
class DeviceRegistry;
class DeviceState;

class ModuleRows {
public:
    ModuleRows(QListWidget* list, QTableWidget* table);

    // Gives the module its list entry and batch row when it has none (an unchecked
    // row), then renders both. True when they were new.
    bool ensure(const DeviceState& device);
    // The ageing of online markers: renders the modules whose online state changed
    // since they were last rendered.
    void refresh(const DeviceRegistry& registry);
    // Renders a module's entry and row again (a change not brought by a message).
    void render(const DeviceState& device);
    void remove(const QString& address);
    void clear();

    QListWidgetItem* list_item(const QString& address) const { return _entries.value(address).list; }
    BatchSelectionItem* batch_item(const QString& address) const { return _entries.value(address).batch; }
    bool contains(const QString& address) const { return _entries.contains(address); }

    // The batch status cell (text and tooltip); addresses without a row are ignored.
    void set_batch_status(const QString& address, const QString& text);
    QString batch_status(const QString& address) const;

private:
    struct Entry {
        QListWidgetItem* list = nullptr;
        BatchSelectionItem* batch = nullptr;
        bool online = false;  // as last rendered
    };

    void _render(Entry& entry, const DeviceState& device);
    void _render_list_item(QListWidgetItem* item, const DeviceState& device);
    void _render_batch_row(BatchSelectionItem* item, const DeviceState& device);

    QListWidget* const _list;
    QTableWidget* const _table;
    QHash<QString, Entry> _entries;
};

}  // namespace velt
