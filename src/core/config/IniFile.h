#pragma once
// The small INI dialect of the configuration file.

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace velt {

// A line the dialect does not allow; `line` counts from 1.
class IniError : public std::runtime_error {
public:
    IniError(const QString& reason, int line);
    const QString& reason() const { return _reason; }
    int line() const { return _line; }

private:
    QString _reason;
    int _line;
};

// Sections (names case-sensitive) of entries (keys lower-cased, values trimmed).
class IniFile {
public:
    // Parses the whole text; any malformed, duplicate or misplaced line throws IniError.
    static IniFile parse(const QString& text);

    // The value of `key` (any case) in `section`, or nothing when either is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The line (from 1) that holds `key` in `section`; 0 when it is not there.
    int line_of(const QString& section, const QString& key) const;

    bool has_section(const QString& section) const { return _sections.contains(section); }
    QStringList section_names() const { return _order; }

private:
    struct Entry {
        QString value;
        int line;
    };
    QHash<QString, QHash<QString, Entry>> _sections;
    QStringList _order;
};

}  // namespace velt
