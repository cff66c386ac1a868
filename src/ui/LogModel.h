#pragma once
// The traffic log as a model: a bounded ring of time-stamped lines, a pause that
// keeps collecting, and a filter proxy. Appending costs the same for the first
// line as for the millionth: no line is formatted until a view asks for it.

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace velt {

struct LogEntry {
    qint64 time_ms = 0;  // wall clock, ms since the Unix epoch
    QString text;
};

class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The line without its time stamp (for the filter and for tests).
    static constexpr int TextRole = Qt::UserRole + 1;
    static constexpr int TimeRole = Qt::UserRole + 2;

    explicit LogModel(int capacity, QObject* parent = nullptr);

    int capacity() const { return _capacity; }

    // Appends lines, all stamped `time_ms`; only the last `capacity` can stay. While
    // paused they are collected but not shown.
    void append(const QStringList& lines, qint64 time_ms);
    void clear();

    // A paused view stands still; what arrives meanwhile is shown on resume (the
    // newest `capacity` lines of all).
    void set_paused(bool paused);
    bool paused() const { return _paused; }
    // Lines collected while paused, not shown yet.
    int held_back() const { return static_cast<int>(_held.size()); }

    // Every kept line, shown or held back, oldest first.
    std::vector<LogEntry> snapshot() const;
    // The shown lines' texts, oldest first.
    QStringList texts() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // "22:50:01.123" in the view, with the date in a saved file.
    static QString view_time(qint64 time_ms);
    static QString file_line(const LogEntry& entry);

private:
    const LogEntry& _at(int row) const;
    void _show(std::vector<LogEntry> entries);

    const int _capacity;
    // Row r lives in slot (_head + r) % capacity.
    std::vector<LogEntry> _ring;
    std::size_t _head = 0;
    std::size_t _size = 0;
    bool _paused = false;
    std::deque<LogEntry> _held;
};

// Words the line must contain, "-word" for lines to hide; case-insensitive.
class LogFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_filter_text(const QString& text);
    QString filter_text() const { return _text; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QString _text;
    QStringList _wanted;
    QStringList _hidden;
};

}  // namespace velt
