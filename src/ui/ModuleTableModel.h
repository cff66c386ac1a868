#pragma once
// The registry's modules as one table: the module list and the batch table are
// views of it (through their own sort and filter proxies). Rows come in the order
// modules first appeared. A change is drawn once per event-loop turn, for the
// rows it touched and only where their texts changed; the batch check marks and
// status texts live here too, since they belong to the row.

#include "model/DeviceRegistry.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QTimer;

namespace velt {

class ModuleTableModel : public QAbstractTableModel, public DeviceRegistry::Listener {
    Q_OBJECT
public:
    enum Column {
        UseColumn = 0,    // batch check box
        ModuleColumn,     // "● 0000000b"
        AliasColumn,      // alias, "-" when none
        HardwareColumn,   // hw, "unknown" when absent
        FirmwareColumn,   // sw, "unknown" when absent
        StatusColumn,     // batch status text
        LastSeenColumn,   // local time of the last live sign (or the cached identify)
        EntryColumn,      // the module list's three-line entry
        ColumnCount
    };
    enum Role {
        AddressRole = Qt::UserRole,
        // What the proxies sort by: check state, address, lower-case texts, seconds.
        SortRole,
    };

    // Registers itself as the registry's listener and takes its present modules.
    explicit ModuleTableModel(DeviceRegistry& registry, QObject* parent = nullptr);
    ~ModuleTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // DeviceRegistry::Listener
    void device_added(const DeviceState& device) override;
    void device_changed(const DeviceState& device) override;
    void device_removed(const QString& address) override;
    void devices_cleared() override;

    // Draws the rows changed since the last turn now (otherwise the next turn does).
    void flush();
    // Modules added from now on are inserted together, as one block of rows, at
    // release_inserts (a removal or flush inserts them first): thousands of modules
    // from the cache cost one insert.
    void hold_inserts();
    void release_inserts();
    // The ageing of online markers: redraws the rows whose online state changed.
    void refresh_online();

    bool contains(const QString& address) const { return _rows_by_address.contains(address); }
    // Invalid for an unknown module.
    QModelIndex index_of(const QString& address, int column = ModuleColumn) const;
    QString address_at(int row) const;

    bool checked(const QString& address) const;
    void set_checked(const QString& address, bool checked);
    // Every row at once: one change signal for the column.
    void set_all_checked(bool checked);
    // The given modules checked, every other one unchecked.
    void check_only(const QStringList& addresses);
    // While a job runs the marks stay as they are; the rows stay readable.
    void set_checks_locked(bool locked);

    // The batch status cell; unknown modules are ignored.
    void set_batch_status(const QString& address, const QString& text);
    QString batch_status(const QString& address) const;
    // A failed module's row is marked until its next run starts.
    void set_failed(const QString& address, bool failed);
    bool failed(const QString& address) const;
    // The module the running batch works on (its row in bold); empty for none.
    void set_current(const QString& address);

private:
    struct Row {
        QString address;
        bool online = false;
        QString alias;      // shown, "-" when none
        QString hardware;
        QString firmware;
        QString entry;      // the list's three lines
        std::optional<double> last_identify_at;  // for the list's tooltip
        std::optional<double> last_seen_wall;
        // Formatted when first drawn: most rows are never on screen, and a message
        // changes the time far more often than anyone looks at it.
        mutable std::optional<QString> last_seen_text;
        Qt::CheckState check = Qt::Unchecked;
        QString status;
        bool failed = false;
    };

    // What a new rendering of a row changed.
    enum Change { Unchanged = 0, LastSeenChanged = 1, TextsChanged = 2 };
    // The texts of a module as they should be drawn.
    static int _render(Row& row, const DeviceState& device);
    static const QString& _last_seen_text(const Row& row);
    void _schedule();
    void _row_changed(int row, int first_column, int last_column);
    void _rows_changed(const std::vector<int>& rows, int first_column, int last_column);
    // Rows whose texts changed and rows where only the time of the last message did:
    // the module list, which shows no time, hears only of the first.
    void _rows_rendered(const std::vector<std::pair<int, int>>& changes);

    DeviceRegistry& _registry;
    std::vector<Row> _rows;
    QHash<QString, int> _rows_by_address;
    bool _holding_inserts = false;
    std::vector<Row> _held_rows;
    QSet<QString> _pending;
    QTimer* _turn = nullptr;
    bool _checks_locked = false;
    QString _current;
};

}  // namespace velt
