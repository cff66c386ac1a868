/*
 * Keeps one row of ready-made texts for each registry module and serves the rows to views as a
 * table. The registry reports to the model as its listener: additions and removals are applied to
 * the rows, while changed modules are only noted in _pending and rendered together by flush, which
 * a zero-interval timer calls. New rows can be held back and inserted as one block.
 * _rows_by_address holds the position of each inserted row and must change together with _rows.
 * Check marks, batch status and the failed flag are set through the model's own methods and
 * survive rendering.
 */
#include "ModuleTableModel.h"

#include "PlainText.h"
#include "model/WallClock.h"
#include "tabs/ValueTree.h"

#include <QColor>
#include <QFont>
#include <QTimer>

#include <algorithm>

namespace velt {

namespace {

const QString ONLINE_MARKER = QStringLiteral("●");
const QString OFFLINE_MARKER = QStringLiteral("○");
const QString UNKNOWN = QStringLiteral("unknown");
// Failed rows: the problem colour of the status lines.
const QColor FAILED_COLOR(0xaa, 0x33, 0x33);

QColor state_color(bool online) { return QColor(online ? Qt::darkGreen : Qt::gray); }

// Display text of a top-level value, `absent` when the module has none. Cut, so a
// huge value never becomes a huge label.
QString shown_or(const DeviceState& device, std::string_view name, const QString& absent) {
    const Json* value = device.value({name});
    return value ? shown_value_text(*value) : absent;
}

}  // namespace

ModuleTableModel::ModuleTableModel(DeviceRegistry& registry, QObject* parent)
    : QAbstractTableModel(parent), _registry(registry) {
    // An interval of 0 fires once control is back in the event loop, so all messages handled in
    // one go share a single flush.
    _turn = new QTimer(this);
    _turn->setSingleShot(true);
    _turn->setInterval(0);
    connect(_turn, &QTimer::timeout, this, &ModuleTableModel::flush);
    // Modules the registry already has get their rows here without insert signals, as no view can
    // be attached during construction.
    for (const auto& device : _registry.devices()) {
        Row row;
        row.address = device->address;
        _render(row, *device);
        _rows_by_address.insert(row.address, static_cast<int>(_rows.size()));
        _rows.push_back(std::move(row));
    }
    // From here on the registry calls into this object. The destructor takes the pointer back, so
    // the registry must still exist at that time.
    _registry.set_listener(this);
}

ModuleTableModel::~ModuleTableModel() { _registry.set_listener(nullptr); }

// A valid parent is a cell, and cells of a table have no children.
int ModuleTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int ModuleTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ModuleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(_rows.size())) return {};
    const Row& row = _rows[static_cast<size_t>(index.row())];
    const int column = index.column();
    // Answered for every column, so a caller can get the address from whichever cell it holds.
    if (role == AddressRole) return row.address;
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case ModuleColumn: return (row.online ? ONLINE_MARKER : OFFLINE_MARKER) + QLatin1Char(' ') + row.address;
                case AliasColumn: return row.alias;
                case HardwareColumn: return row.hardware;
                case FirmwareColumn: return row.firmware;
                case StatusColumn: return row.status;
                case LastSeenColumn: return _last_seen_text(row);
                case EntryColumn: return row.entry;
                default: return {};
            }
        case SortRole:
            switch (column) {
                case UseColumn: return static_cast<int>(row.check);
                // The bare address: sorting by the display text would group the rows by online
                // marker first.
                case ModuleColumn: return row.address;
                // Modules without an alias after those with one.
                case AliasColumn:
                    return row.alias == QLatin1String("-") ? QStringLiteral("\U0010FFFF") : row.alias.toLower();
                case HardwareColumn: return row.hardware.toLower();
                case FirmwareColumn: return row.firmware.toLower();
                case StatusColumn: return row.status.toLower();
                // A module without a last-seen time counts as 0.0 and so comes last when the
                // latest is on top.
                case LastSeenColumn: return row.last_seen_wall.value_or(0.0);
                case EntryColumn: return row.address;
                default: return {};
            }
        case Qt::CheckStateRole:
            // An empty value, unlike Unchecked, keeps views from drawing a check box in the other
            // columns.
            return column == UseColumn ? QVariant(static_cast<int>(row.check)) : QVariant();
        case Qt::ForegroundRole:
            if (column == StatusColumn) return row.failed ? QVariant(FAILED_COLOR) : QVariant();
            if (column == UseColumn) return {};
            return state_color(row.online);
        case Qt::FontRole:
            if (!_current.isEmpty() && row.address == _current && column != EntryColumn) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::ToolTipRole:
            if (column == StatusColumn) return row.status.isEmpty() ? QVariant() : QVariant(plain_tooltip(row.status));
            if (column == EntryColumn) {
                return plain_tooltip(row.last_identify_at
                                         ? tr("Last identify: ") + format_local_time(*row.last_identify_at)
                                         : tr("No identify received"));
            }
            return {};
        default:
            return {};
    }
}

bool ModuleTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The lock is tested here as well as in flags(), so calls that come from code, such as
    // set_checked, are refused too.
    if (!index.isValid() || index.column() != UseColumn || role != Qt::CheckStateRole || _checks_locked) return false;
    Row& row = _rows[static_cast<size_t>(index.row())];
    // Only two states are stored: 2 (Checked) stays checked, while 0 and also 1 (PartiallyChecked)
    // become Unchecked.
    const auto state = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    // Setting the state a row already has counts as success, but sends no signal.
    if (row.check == state) return true;
    row.check = state;
    // SortRole is named too because the check state is the sort key of this column.
    emit dataChanged(index, index, {Qt::CheckStateRole, SortRole});
    return true;
}

Qt::ItemFlags ModuleTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == UseColumn && !_checks_locked) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ModuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case UseColumn: return tr("Use");
        case ModuleColumn: return tr("Module");
        case AliasColumn: return tr("Alias");
        case HardwareColumn: return tr("Hardware");
        case FirmwareColumn: return tr("Running firmware");
        case StatusColumn: return tr("Batch status");
        case LastSeenColumn: return tr("Last seen");
        case EntryColumn: return tr("Module");
        default: return {};
    }
}

// Brings the row up to date with the module and returns what changed as bits. It sends no signal
// itself: flush and refresh_online collect the bits and signal in groups, and callers that are
// inserting the row need none.
int ModuleTableModel::_render(Row& row, const DeviceState& device) {
    const bool online = device.online();
    const Json* alias = device.value({"alias"});
    QString alias_text = alias ? shown_value_text(*alias) : QString();
    // A missing alias and an empty one both become "-", the text that the sort key above and the
    // list's search test for.
    if (alias_text.isEmpty()) alias_text = QStringLiteral("-");
    const QString hardware = shown_or(device, "hw", UNKNOWN);
    const QString firmware = shown_or(device, "sw", UNKNOWN);
    int change = Unchanged;
    if (device.last_seen_wall != row.last_seen_wall) {
        row.last_seen_wall = device.last_seen_wall;
        // Only the cached text is dropped; _last_seen_text formats the new time when a view asks
        // for it, so rows nobody looks at cost no formatting.
        row.last_seen_text.reset();
        change |= LastSeenChanged;
    }
    // Most messages change nothing else: the entry is put together only when a part of it changed.
    if (online == row.online && alias_text == row.alias && hardware == row.hardware && firmware == row.firmware &&
        device.last_identify_at == row.last_identify_at && !row.entry.isEmpty()) {
        return change;
    }
    // An offline module "a1" without alias, hardware and firmware gives the three lines "○  a1", "
    // HW unknown" and "     FW unknown"; its "-" appears in the alias column only.
    QString first = (online ? ONLINE_MARKER : OFFLINE_MARKER) + QStringLiteral("  ") + device.address;
    // The list names a module by an alias text only, never by a number or an empty text.
    if (alias && alias->is_string() && !alias->get_ref<const std::string&>().empty()) {
        first += QStringLiteral(" · ") + alias_text;
    }
    QString entry = first + QStringLiteral("\n     HW ") + hardware + QStringLiteral("\n     FW ") + firmware;
    row.online = online;
    row.alias = std::move(alias_text);
    row.hardware = hardware;
    row.firmware = firmware;
    row.entry = std::move(entry);
    row.last_identify_at = device.last_identify_at;
    return change | TextsChanged;
}

// Fills the cache on first use. A row without a time caches an empty text, so it is not worked out
// again either; _render resets the cache when the time changes.
const QString& ModuleTableModel::_last_seen_text(const Row& row) {
    if (!row.last_seen_text) {
        row.last_seen_text = row.last_seen_wall ? format_local_time(*row.last_seen_wall) : QString();
    }
    return *row.last_seen_text;
}

void ModuleTableModel::device_added(const DeviceState& device) {
    if (_rows_by_address.contains(device.address)) return;
    const int at = static_cast<int>(_rows.size());
    Row row;
    row.address = device.address;
    // A held row carries just its address and is not in _rows_by_address, so lookups do not find
    // it until release_inserts puts it in.
    if (_holding_inserts) {
        _held_rows.push_back(std::move(row));
        return;
    }
    // Rendered before the insertion is announced, so views that read the row on the signal find
    // its texts complete.
    _render(row, device);
    beginInsertRows({}, at, at);
    _rows_by_address.insert(row.address, at);
    _rows.push_back(std::move(row));
    endInsertRows();
}

// Notes the address instead of the row number, since a removal before the flush can move rows. Ten
// messages from one module in the same turn leave one entry and cost one rendering.
void ModuleTableModel::device_changed(const DeviceState& device) {
    _pending.insert(device.address);
    _schedule();
}

// Until release_inserts, new modules are only queued. flush and device_removed also put the queued
// rows in, but then go on holding.
void ModuleTableModel::hold_inserts() { _holding_inserts = true; }

void ModuleTableModel::release_inserts() {
    _holding_inserts = false;
    // Needed before beginInsertRows: with no held rows the range would end before it starts.
    if (_held_rows.empty()) return;
    const int first = static_cast<int>(_rows.size());
    // With 5 rows present and 3 held, the new rows are 5 to 7, announced by one signal.
    beginInsertRows({}, first, first + static_cast<int>(_held_rows.size()) - 1);
    for (Row& row : _held_rows) {
        // Drawn as the modules are now: what they were given since needs no change signal
        // (and no second rendering at the flush).
        if (const DeviceState* device = _registry.find(row.address)) _render(row, *device);
        _pending.remove(row.address);
        // The size before push_back is the position this row is about to take.
        _rows_by_address.insert(row.address, static_cast<int>(_rows.size()));
        _rows.push_back(std::move(row));
    }
    _held_rows.clear();
    endInsertRows();
}

void ModuleTableModel::device_removed(const QString& address) {
    // Rows are only taken out of what views know.
    if (!_held_rows.empty()) {
        release_inserts();
        // Rows are held only while holding is on, and release_inserts has just switched it off;
        // later additions must still be queued.
        _holding_inserts = true;
    }
    const auto it = _rows_by_address.constFind(address);
    if (it == _rows_by_address.constEnd()) return;
    // Copied out because the iterator is no longer valid after the erase below.
    const int at = *it;
    beginRemoveRows({}, at, at);
    _rows.erase(_rows.begin() + at);
    _rows_by_address.erase(it);
    // Rows behind the removed one move up by one. With a, b and c at 0, 1 and 2, removing b leaves
    // a at 0 and changes c from 2 to 1.
    for (auto i = _rows_by_address.begin(); i != _rows_by_address.end(); ++i) {
        if (*i > at) --*i;
    }
    _pending.remove(address);
    if (_current == address) _current.clear();
    endRemoveRows();
}

// Check marks, batch texts and failed flags go with the rows. The holding state and the check lock
// stay as they are, and a timer still running finds nothing to do.
void ModuleTableModel::devices_cleared() {
    beginResetModel();
    _rows.clear();
    _held_rows.clear();
    _rows_by_address.clear();
    _pending.clear();
    _current.clear();
    endResetModel();
}

void ModuleTableModel::_schedule() {
    // A timer already running is left alone: its flush will take the newly noted module along.
    if (!_turn->isActive()) _turn->start();
}

void ModuleTableModel::flush() {
    // When flush is called directly, the work is done now and the waiting timer would have nothing
    // left to do.
    _turn->stop();
    // Held rows go in first: release_inserts renders them and takes them out of _pending, so they
    // are not signalled a second time below.
    if (!_held_rows.empty()) {
        release_inserts();
        _holding_inserts = true;
    }
    if (_pending.isEmpty()) return;
    std::vector<std::pair<int, int>> changes;
    changes.reserve(static_cast<size_t>(_pending.size()));
    // The set is swapped for an empty one before the work, so changes reported from here on wait
    // for the next flush.
    for (const QString& address : std::exchange(_pending, {})) {
        const int at = _rows_by_address.value(address, -1);
        const DeviceState* device = _registry.find(address);
        // The module may have no row or be gone from the registry by now.
        if (at < 0 || !device) continue;
        if (const int change = _render(_rows[static_cast<size_t>(at)], *device)) changes.emplace_back(at, change);
    }
    _rows_rendered(changes);
}

// Finds modules that went quiet: no message arrives for them, so device_changed does not note
// them. The module's state now is compared with the one last rendered, and only rows where they
// differ are rendered and signalled, at once rather than through the timer.
void ModuleTableModel::refresh_online() {
    std::vector<std::pair<int, int>> changes;
    for (size_t at = 0; at < _rows.size(); ++at) {
        Row& row = _rows[at];
        const DeviceState* device = _registry.find(row.address);
        // Only time changes a module between its messages, and time only moves it
        // from online to offline (or back, with a clock that jumps).
        if (!device || device->online() == row.online) continue;
        if (const int change = _render(row, *device)) changes.emplace_back(static_cast<int>(at), change);
    }
    _rows_rendered(changes);
}

// Keeps a new time from looking like a change of the whole row. Rows with new texts are signalled
// from the module column to the last; rows with only a new time are signalled for that one cell,
// which ModuleListView skips when it shows another column.
void ModuleTableModel::_rows_rendered(const std::vector<std::pair<int, int>>& changes) {
    std::vector<int> texts;
    std::vector<int> times_only;
    for (const auto& [row, change] : changes) (change & TextsChanged ? texts : times_only).push_back(row);
    _rows_changed(texts, ModuleColumn, ColumnCount - 1);
    _rows_changed(times_only, LastSeenColumn, LastSeenColumn);
}

void ModuleTableModel::_row_changed(int row, int first_column, int last_column) {
    emit dataChanged(index(row, first_column), index(row, last_column));
}

// Neighbouring rows as one signal each run: a burst over many modules costs a few signals.
void ModuleTableModel::_rows_changed(const std::vector<int>& rows, int first_column, int last_column) {
    if (rows.empty()) return;
    // Rows from flush come in the order of a hash set, so neighbours are found only after sorting.
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    size_t start = 0;
    // Runs one step past the end to close the last run as well. Rows 7, 3 and 4 are sorted to 3,
    // 4, 7; the gap at 7 sends 3 to 4, and the end sends 7 alone.
    for (size_t i = 1; i <= sorted.size(); ++i) {
        if (i == sorted.size() || sorted[i] != sorted[i - 1] + 1) {
            emit dataChanged(index(sorted[start], first_column), index(sorted[i - 1], last_column));
            start = i;
        }
    }
}

// The address is put in lower case before the lookup. An address without a row gives an invalid
// index, which set_checked relies on.
QModelIndex ModuleTableModel::index_of(const QString& address, int column) const {
    const int at = _rows_by_address.value(address.toLower(), -1);
    return at < 0 ? QModelIndex() : index(at, column);
}

QString ModuleTableModel::address_at(int row) const {
    return row >= 0 && row < static_cast<int>(_rows.size()) ? _rows[static_cast<size_t>(row)].address : QString();
}

bool ModuleTableModel::checked(const QString& address) const {
    const int at = _rows_by_address.value(address, -1);
    return at >= 0 && _rows[static_cast<size_t>(at)].check == Qt::Checked;
}

// Goes through setData, so it has no effect while the check boxes are locked.
void ModuleTableModel::set_checked(const QString& address, bool checked) {
    const QModelIndex at = index_of(address, UseColumn);
    if (at.isValid()) setData(at, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void ModuleTableModel::set_all_checked(bool checked) {
    // Without rows the range below would end at row -1.
    if (_rows.empty()) return;
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (Row& row : _rows) row.check = state;
    // One signal covers the whole column, instead of one for each row through setData.
    emit dataChanged(index(0, UseColumn), index(static_cast<int>(_rows.size()) - 1, UseColumn),
                     {Qt::CheckStateRole, SortRole});
}

// Replaces the whole selection: rows not named are unchecked, and named addresses without a row
// are ignored.
void ModuleTableModel::check_only(const QStringList& addresses) {
    if (_rows.empty()) return;
    const QSet<QString> wanted(addresses.begin(), addresses.end());
    for (Row& row : _rows) row.check = wanted.contains(row.address) ? Qt::Checked : Qt::Unchecked;
    emit dataChanged(index(0, UseColumn), index(static_cast<int>(_rows.size()) - 1, UseColumn),
                     {Qt::CheckStateRole, SortRole});
}

void ModuleTableModel::set_checks_locked(bool locked) {
    // An unchanged lock or an empty table needs no signal, but the value is still kept so that
    // rows added later follow it.
    if (_checks_locked == locked || _rows.empty()) {
        _checks_locked = locked;
        return;
    }
    _checks_locked = locked;
    // The flags changed: the check boxes are drawn anew.
    emit dataChanged(index(0, UseColumn), index(static_cast<int>(_rows.size()) - 1, UseColumn));
}

// Sets the text only; its colour follows the separate failed flag. The text is stored in the row
// and is lost when the module is removed.
void ModuleTableModel::set_batch_status(const QString& address, const QString& text) {
    const int at = _rows_by_address.value(address, -1);
    if (at < 0) return;
    Row& row = _rows[static_cast<size_t>(at)];
    if (row.status == text) return;
    row.status = text;
    _row_changed(at, StatusColumn, StatusColumn);
}

QString ModuleTableModel::batch_status(const QString& address) const {
    const int at = _rows_by_address.value(address, -1);
    return at < 0 ? QString() : _rows[static_cast<size_t>(at)].status;
}

// Changes only the colour of the status cell, so just that cell is signalled, and only when the
// flag really changes.
void ModuleTableModel::set_failed(const QString& address, bool failed) {
    const int at = _rows_by_address.value(address, -1);
    if (at < 0 || _rows[static_cast<size_t>(at)].failed == failed) return;
    _rows[static_cast<size_t>(at)].failed = failed;
    _row_changed(at, StatusColumn, StatusColumn);
}

bool ModuleTableModel::failed(const QString& address) const {
    const int at = _rows_by_address.value(address, -1);
    return at >= 0 && _rows[static_cast<size_t>(at)].failed;
}

void ModuleTableModel::set_current(const QString& address) {
    if (_current == address) return;
    // _current is replaced before any signal, because views read the bold font through data() when
    // they redraw.
    const QString previous = std::exchange(_current, address);
    // Both the row losing the bold font and the one gaining it are redrawn. Either address may be
    // empty or have no row, and is then skipped.
    for (const QString& changed : {previous, address}) {
        const int at = _rows_by_address.value(changed, -1);
        if (at >= 0) _row_changed(at, UseColumn, StatusColumn);
    }
}

}  // namespace velt
