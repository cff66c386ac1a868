/*
 * Stores log lines in a fixed ring and exposes them as list rows, oldest first. append() sends new
 * lines to the ring through _show(), or to a separate queue while paused; set_paused(false) passes
 * that queue through the same _show(). Both ways cut their input to the capacity first, which
 * _show() relies on. The filter model on top splits its text into wanted and hidden words and
 * tests each line's bare text.
 */
#include "LogModel.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace velt {

// At least one slot exists, so the modulo by the ring size never divides by zero.
LogModel::LogModel(int capacity, QObject* parent)
    : QAbstractListModel(parent), _capacity(std::max(1, capacity)), _ring(static_cast<std::size_t>(_capacity)) {}

const LogEntry& LogModel::_at(int row) const {
    // With 5 slots and `_head` at 3, row 0 is slot 3 and row 4 is slot (3 + 4) % 5 = 2.
    return _ring[(_head + static_cast<std::size_t>(row)) % _ring.size()];
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_size);
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const LogEntry& entry = _at(index.row());
    switch (role) {
        case Qt::DisplayRole: return view_time(entry.time_ms) + QStringLiteral("  ") + entry.text;
        case Qt::ToolTipRole: return QDateTime::fromMSecsSinceEpoch(entry.time_ms).toString(Qt::ISODateWithMs);
        case TextRole: return entry.text;
        case TimeRole: return entry.time_ms;
        default: return {};
    }
}

QString LogModel::view_time(qint64 time_ms) {
    return QDateTime::fromMSecsSinceEpoch(time_ms).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString LogModel::file_line(const LogEntry& entry) {
    return QDateTime::fromMSecsSinceEpoch(entry.time_ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
           QLatin1Char(' ') + entry.text;
}

void LogModel::append(const QStringList& lines, qint64 time_ms) {
    if (lines.isEmpty()) return;
    // Skips lines that would be pushed out at once: 12 lines into a capacity of 10 start at index
    // 2.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - _capacity);
    if (_paused) {
        for (qsizetype i = first; i < lines.size(); ++i) _held.push_back(LogEntry{time_ms, lines[i]});
        while (_held.size() > static_cast<std::size_t>(_capacity)) _held.pop_front();
        return;
    }
    std::vector<LogEntry> entries;
    entries.reserve(static_cast<std::size_t>(lines.size() - first));
    for (qsizetype i = first; i < lines.size(); ++i) entries.push_back(LogEntry{time_ms, lines[i]});
    _show(std::move(entries));
}

// Drops from the front what the new lines push out, then adds them at the end.
void LogModel::_show(std::vector<LogEntry> entries) {
    if (entries.empty()) return;
    const auto cap = _ring.size();
    const std::size_t n = entries.size();
    // With 10 slots, 8 lines shown and 5 arriving, 3 are dropped: `_head` moves on by 3, `_size`
    // falls to 5, and the new lines become rows 5 to 9. Since no more than the capacity arrives,
    // the drop never exceeds what is shown.
    if (_size + n > cap) {
        const std::size_t drop = _size + n - cap;
        beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
        // Emptying the slots releases their strings.
        for (std::size_t i = 0; i < drop; ++i) _ring[(_head + i) % cap] = LogEntry{};
        _head = (_head + drop) % cap;
        _size -= drop;
        endRemoveRows();
    }
    beginInsertRows({}, static_cast<int>(_size), static_cast<int>(_size + n) - 1);
    for (std::size_t i = 0; i < n; ++i) _ring[(_head + _size + i) % cap] = std::move(entries[i]);
    _size += n;
    endInsertRows();
}

// Held lines go too, but a paused model stays paused.
void LogModel::clear() {
    beginResetModel();
    std::fill(_ring.begin(), _ring.end(), LogEntry{});
    _head = 0;
    _size = 0;
    _held.clear();
    endResetModel();
}

void LogModel::set_paused(bool paused) {
    if (paused == _paused) return;
    _paused = paused;
    if (paused) return;
    std::vector<LogEntry> held(std::make_move_iterator(_held.begin()), std::make_move_iterator(_held.end()));
    _held.clear();
    _show(std::move(held));
}

std::vector<LogEntry> LogModel::snapshot() const {
    std::vector<LogEntry> out;
    const int shown = rowCount();
    // Held lines take precedence over shown ones: with a capacity of 10, 10 shown and 4 held, the
    // newest 6 shown rows (4 to 9) are followed by the 4 held. append() bounds the held lines by
    // the capacity, so the subtraction cannot wrap.
    const std::size_t keep_shown =
        std::min<std::size_t>(static_cast<std::size_t>(shown), static_cast<std::size_t>(_capacity) - _held.size());
    out.reserve(keep_shown + _held.size());
    for (int row = shown - static_cast<int>(keep_shown); row < shown; ++row) out.push_back(_at(row));
    out.insert(out.end(), _held.begin(), _held.end());
    return out;
}

QStringList LogModel::texts() const {
    QStringList out;
    out.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row) out << _at(row).text;
    return out;
}

void LogFilterModel::set_filter_text(const QString& text) {
    if (text == _text) return;
    _text = text;
    _wanted.clear();
    _hidden.clear();
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // A lone "-" is searched for as an ordinary word, as it names nothing to hide.
        if (word.size() > 1 && word.startsWith(QLatin1Char('-'))) {
            _hidden << word.mid(1);
        } else {
            _wanted << word;
        }
    }
    invalidateFilter();
}

bool LogFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (_wanted.isEmpty() && _hidden.isEmpty()) return true;
    const QString text = sourceModel()->index(source_row, 0, source_parent).data(LogModel::TextRole).toString();
    // Hidden words are tested first and one match is enough to reject; wanted words must all
    // occur.
    for (const QString& word : _hidden) {
        if (text.contains(word, Qt::CaseInsensitive)) return false;
    }
    for (const QString& word : _wanted) {
        if (!text.contains(word, Qt::CaseInsensitive)) return false;
    }
    return true;
}

}  // namespace velt
