#pragma once
// The small INI dialect of the configuration file.

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace velt {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sections (names case-sensitive) of entries (keys lower-cased, values trimmed).
class IniFile {
public:
    // Parses the whole text; any malformed, duplicate or misplaced line throws IniError.
    static IniFile parse(const QString& text);

    // The value of `key` (any case) in `section`, or nothing when either is missing.
    std::optional<QString> value(const QString& section, const QString& key) const;

    bool has_section(const QString& section) const { return _sections.contains(section); }
    QStringList section_names() const { return _order; }

private:
    QHash<QString, QHash<QString, QString>> _sections;
    QStringList _order;
};

}  // namespace velt
