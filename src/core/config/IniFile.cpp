/*
 * Splits configuration text into sections of key and value entries, each kept with its line number
 * so that later faults can point at it. Parsing is one pass in which the last section header
 * decides where an entry goes. It is strict: a duplicate, an unreadable line or an entry before
 * any section throws, and no partial result is returned. Lookups afterwards report a missing
 * section or key without failing.
 */
#include "config/IniFile.h"

namespace velt {

namespace {

IniError line_error(const QString& what, int line_number) { return IniError(what, line_number); }

// Lines end at "\n", "\r\n" or a lone "\r", as in any text file either platform writes.
QStringList split_lines(const QString& text) {
    QString unified = text;
    // Pairs go first; otherwise "\r\n" would count as two line ends and shift the line numbers in
    // messages.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return unified.split(QLatin1Char('\n'));
}

}  // namespace

// Reason and line are also kept apart, so config_from_bytes can pass them on separately.
IniError::IniError(const QString& reason, int line)
    : std::runtime_error(QStringLiteral("%1 on line %2").arg(reason).arg(line).toStdString()),
      _reason(reason),
      _line(line) {}

IniFile IniFile::parse(const QString& text) {
    IniFile ini;
    QString current;
    bool in_section = false;
    int line_number = 0;
    for (const QString& raw : split_lines(text)) {
        ++line_number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;

        // "[]" is too short to be a header and ends below as an unreadable line.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')) && line.size() > 2) {
            const QString name = line.mid(1, line.size() - 2);
            if (ini._sections.contains(name)) throw line_error(QStringLiteral("Duplicate section [%1]").arg(name), line_number);
            ini._sections.insert(name, {});
            ini._order.append(name);
            current = name;
            in_section = true;
            continue;
        }

        // The key ends at the first separator, so a value may itself hold "=" or ":".
        qsizetype separator = -1;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == QLatin1Char('=') || line[i] == QLatin1Char(':')) {
                separator = i;
                break;
            }
        }
        // A line such as "=x" has its separator at 0 and so no key. "ca: a=b" gives the key "ca"
        // and the value "a=b".
        const QString key = separator > 0 ? line.left(separator).trimmed().toLower() : QString();
        if (key.isEmpty()) throw line_error(QStringLiteral("Unreadable line"), line_number);
        if (!in_section) throw line_error(QStringLiteral("Entry before the first section"), line_number);

        QHash<QString, Entry>& entries = ini._sections[current];
        if (entries.contains(key)) throw line_error(QStringLiteral("Duplicate key %1").arg(key), line_number);
        entries.insert(key, Entry{line.mid(separator + 1).trimmed(), line_number});
    }
    return ini;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const auto s = _sections.constFind(section);
    if (s == _sections.cend()) return std::nullopt;
    // Keys were stored in lower case, section names as written: "Port" finds "port", but "MQTT"
    // does not find "mqtt".
    const auto v = s->constFind(key.toLower());
    if (v == s->cend()) return std::nullopt;
    return v->value;
}

int IniFile::line_of(const QString& section, const QString& key) const {
    const auto s = _sections.constFind(section);
    if (s == _sections.cend()) return 0;
    const auto v = s->constFind(key.toLower());
    return v == s->cend() ? 0 : v->line;
}

}  // namespace velt
