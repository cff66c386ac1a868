/*
 * Keeps one list entry and one batch table row per module address and draws both from the same
 * DeviceState. Both are reached through one hash of item pointers, so the two views gain and lose
 * modules together. The table may be sorted, so no row number is stored: the item in the Use
 * column stands for its row and is asked for its place each time. Drawing writes only what differs
 * from what the items already show, because a write can cost a layout or a sort.
 */
#include "ModuleRows.h"

#include "BatchDialog.h"
#include "PlainText.h"
#include "model/DeviceRegistry.h"
#include "model/WallClock.h"
#include "tabs/ValueTree.h"

#include <QListWidget>
#include <QTableWidget>

namespace velt {

namespace {

const QString ONLINE_MARKER = QStringLiteral("●");
const QString OFFLINE_MARKER = QStringLiteral("○");

QColor state_color(bool online) { return QColor(online ? Qt::darkGreen : Qt::gray); }

// Display text of a top-level value, `absent` when the module has none. Cut, so a
// huge value never becomes a huge label.
QString shown_or(const DeviceState& device, std::string_view name, const QString& absent) {
    const Json* value = device.value({name});
    return value ? shown_value_text(*value) : absent;
}

// Sorting re-sorts the whole table when it is switched back on; rows are
// inserted and filled with it off so that a row cannot move while it is half filled.
class SortingPause {
public:
    // Remembers the state it found, so a pause inside another pause leaves sorting off until the
    // outer one ends.
    explicit SortingPause(QTableWidget* table) : _table(table), _sorting(table->isSortingEnabled()) {
        _table->setSortingEnabled(false);
    }
    ~SortingPause() { _table->setSortingEnabled(_sorting); }
    SortingPause(const SortingPause&) = delete;
    SortingPause& operator=(const SortingPause&) = delete;

private:
    QTableWidget* _table;
    bool _sorting;
};

}  // namespace

ModuleRows::ModuleRows(QListWidget* list, QTableWidget* table) : _list(list), _table(table) {}

bool ModuleRows::ensure(const DeviceState& device) {
    // Inserts an empty Entry for an unknown address; its null list pointer marks the module as
    // new.
    Entry& entry = _entries[device.address];
    const bool created = !entry.list;
    if (created) {
        entry.list = new QListWidgetItem();
        entry.list->setData(Qt::UserRole, device.address);
        // The list owns the entry from here on, as the table owns its items after setItem(); the
        // hash only points at them.
        _list->addItem(entry.list);

        const SortingPause pause(_table);
        const int row = _table->rowCount();
        _table->insertRow(row);
        entry.batch = new BatchSelectionItem(device.address);
        _table->setItem(row, BatchDialog::UseColumn, entry.batch);
        for (int column = BatchDialog::ModuleColumn; column < BatchDialog::ColumnCount; ++column) {
            _table->setItem(row, column, new QTableWidgetItem());
        }
    }
    // The pause above has ended, so the new row may already have been sorted to another place;
    // _render_batch_row() asks the item for its row again.
    _render(entry, device);
    return created;
}

void ModuleRows::_render(Entry& entry, const DeviceState& device) {
    // Stored with each drawing, so that refresh() compares against what is on screen.
    entry.online = device.online();
    _render_list_item(entry.list, device);
    _render_batch_row(entry.batch, device);
}

void ModuleRows::refresh(const DeviceRegistry& registry) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        const DeviceState* device = registry.find(it.key());
        // Only time changes a module between its messages, and time only moves it
        // from online to offline (or back, with a clock that jumps).
        if (device && device->online() != it->online) _render(*it, *device);
    }
}

void ModuleRows::render(const DeviceState& device) {
    // Unlike in ensure(), an unknown address creates nothing.
    const auto it = _entries.find(device.address);
    if (it != _entries.end()) _render(*it, device);
}

void ModuleRows::remove(const QString& address) {
    // take() gives null pointers for an unknown address, and both steps below then do nothing.
    // Deleting a list item also takes it out of its list, and removeRow() deletes the row's items,
    // entry.batch among them.
    const Entry entry = _entries.take(address);
    delete entry.list;
    if (entry.batch && entry.batch->row() >= 0) _table->removeRow(entry.batch->row());
}

void ModuleRows::clear() {
    // The pointers go before the widgets delete the items, so a lookup made on the way cannot
    // reach a deleted one.
    _entries.clear();
    _list->clear();
    _table->setRowCount(0);
}

void ModuleRows::set_batch_status(const QString& address, const QString& text) {
    const BatchSelectionItem* item = batch_item(address);
    if (!item || item->row() < 0) return;
    QTableWidgetItem* cell = _table->item(item->row(), BatchDialog::StatusColumn);
    if (!cell) {
        cell = new QTableWidgetItem();
        _table->setItem(item->row(), BatchDialog::StatusColumn, cell);
    }
    cell->setText(text);
    cell->setToolTip(plain_tooltip(text));
}

QString ModuleRows::batch_status(const QString& address) const {
    const BatchSelectionItem* item = batch_item(address);
    // An empty result can mean no row, no cell or an empty status.
    if (!item || item->row() < 0) return {};
    const QTableWidgetItem* cell = _table->item(item->row(), BatchDialog::StatusColumn);
    return cell ? cell->text() : QString();
}

void ModuleRows::_render_list_item(QListWidgetItem* item, const DeviceState& device) {
    const bool online = device.online();
    QString first = (online ? ONLINE_MARKER : OFFLINE_MARKER) + QStringLiteral("  ") + device.address;
    const Json* alias = device.value({"alias"});
    // Only a non-empty string is added here: a numeric alias is left out, while the batch row
    // shows it.
    if (alias && alias->is_string() && !alias->get_ref<const std::string&>().empty()) {
        first += QStringLiteral(" · ") + shown_value_text(*alias);
    }
    const QString unknown = QStringLiteral("unknown");
    const QString text = first + QStringLiteral("\n     HW ") + shown_or(device, "hw", unknown) +
                         QStringLiteral("\n     FW ") + shown_or(device, "sw", unknown);
    const QBrush brush(state_color(online));
    const QString tooltip =
        plain_tooltip(device.last_identify_at
                          ? QStringLiteral("Last identify: ") + format_local_time(*device.last_identify_at)
                          : QStringLiteral("No identify received"));
    // Every change makes the list lay its items out again; the refresh re-renders
    // every module each second, and mostly nothing changed.
    if (item->text() != text) item->setText(text);
    if (item->foreground() != brush) item->setForeground(brush);
    if (item->toolTip() != tooltip) item->setToolTip(tooltip);
}

void ModuleRows::_render_batch_row(BatchSelectionItem* item, const DeviceState& device) {
    const int row = item ? item->row() : -1;
    if (row < 0) return;
    const bool online = device.online();
    const Json* alias = device.value({"alias"});
    QString alias_text = alias ? shown_value_text(*alias) : QString();
    if (alias_text.isEmpty()) alias_text = QStringLiteral("-");
    // In column order from ModuleColumn on; both loops below take texts[i] for column ModuleColumn
    // + i.
    const QString texts[] = {
        (online ? ONLINE_MARKER : OFFLINE_MARKER) + QLatin1Char(' ') + device.address,
        alias_text,
        shown_or(device, "sw", QStringLiteral("unknown")),
    };
    const QBrush brush(state_color(online));
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        const QTableWidgetItem* cell = _table->item(row, BatchDialog::ModuleColumn + i);
        // A missing cell counts as a change, so that the second loop gets to create it.
        changed = changed || !cell || cell->text() != texts[i] || cell->foreground() != brush;
    }
    // Re-enabling sorting re-sorts the whole table; skip that when nothing changes.
    if (!changed) return;
    // With sorting on, writing the sorted column could move this row at once, and the next write
    // to the same row number would hit another module.
    const SortingPause pause(_table);
    for (int i = 0; i < 3; ++i) {
        QTableWidgetItem* cell = _table->item(row, BatchDialog::ModuleColumn + i);
        if (!cell) {
            cell = new QTableWidgetItem();
            _table->setItem(row, BatchDialog::ModuleColumn + i, cell);
        }
        cell->setText(texts[i]);
        cell->setForeground(brush);
    }
}

}  // namespace velt
