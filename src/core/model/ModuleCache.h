#pragma once
// The file that remembers module identities between runs.

#include "json/Json.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velt {

inline constexpr int CACHE_FORMAT = 1;

// Identify values that cannot be written faithfully or are far too large for an
// identity (more than about this many bytes) are left out of the file.
inline constexpr size_t MAX_CACHED_IDENTIFY_SIZE = 4096;

// Modules the file keeps at most: those identified most recently. More would fill
// the registry on the next start and leave no place for modules installed since.
inline constexpr size_t MAX_CACHED_MODULES = 4096;

// A file that parses but is not a module cache we can read.
class ModuleCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CachedModule {
    QString address;          // eight lower-case hexadecimal digits
    Json identify;            // object: only names from IDENTIFY_FIELDS
    double last_identify_at;  // wall-clock seconds since the Unix epoch
};

// $XDG_CACHE_HOME/velt-ui/modules.json when that variable is set and not empty,
// else ~/.cache/velt-ui/modules.json, on every platform.
QString default_cache_path();

class ModuleCache {
public:
    explicit ModuleCache(QString path = default_cache_path());

    const QString& path() const { return _path; }

    // The cached modules in file order; empty for a missing file. Throws FileError
    // (unreadable file) or ModuleCacheError (syntax, format or structure).
    std::vector<CachedModule> load() const;
    // Rewrites the file atomically, owner-only. Identify values that are not
    // finite, nested too deep or oversized are left out, and beyond
    // MAX_CACHED_MODULES the modules identified least recently. Returns how many
    // modules were left out for the bound. Throws FileError.
    size_t save(const std::vector<CachedModule>& modules) const;
    // Deletes the file; a missing file is fine. Throws FileError.
    void clear() const;

    // The modules a file's text holds, by the rules of load (at most
    // MAX_CACHED_MODULES, the most recently identified, in file order). Throws ModuleCacheError.
    static std::vector<CachedModule> parse(std::string_view text);
    // `modules` without those beyond MAX_CACHED_MODULES identified least recently, order kept.
    static std::vector<CachedModule> most_recent(std::vector<CachedModule> modules);
    // The exact file text for these modules.
    static std::string render(const std::vector<CachedModule>& modules);

private:
    QString _path;
};

}  // namespace velt
