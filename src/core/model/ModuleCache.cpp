/*
 * Stores the identify values of modules in a JSON file and reads them back. load passes the file's
 * text to parse, which rejects a document of the wrong shape as a whole but skips single unusable
 * entries. save goes the other way: most_recent picks the modules, render builds the text, and the
 * file is replaced with it. Both directions keep only identify fields and at most
 * MAX_CACHED_MODULES modules. Unusable content raises ModuleCacheError, a failed read or removal
 * FileError.
 */
#include "model/ModuleCache.h"

#include "model/DeviceRegistry.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velt {

namespace {

// Nesting the cache document adds above an identify value ({"modules":{addr:{"identify":{name: ...}}}}).
constexpr int DOCUMENT_NESTING = 4;

// A decimal number written as text, as older files and hand edits carry it.
std::optional<double> parse_decimal_time(const std::string& text) {
    static const QRegularExpression decimal(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    const QString q = QString::fromStdString(text);
    if (!decimal.match(q).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = q.trimmed().toDouble(&ok);
    // Text such as "1e999" fits the pattern but overflows, and is refused here.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> identify_time(const Json& raw) {
    if (raw.is_number()) {
        const double value = raw.get<double>();
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
    if (raw.is_string()) return parse_decimal_time(raw.get_ref<const std::string&>());
    return std::nullopt;  // missing, null, boolean, object, list
}

// Whether a value belongs in the file: JSON has no NaN or infinity, the reader
// refuses trees nested deeper than MAX_JSON_DEPTH, and a huge value (a module
// identity is a few words) would make every identify message rewrite megabytes.
bool storable(const Json& root, int max_depth) {
    // One budget covers the whole value: 8 for each node plus the length of each string and key.
    // {"a":"xyz"} costs 8 + 1 + 8 + 3 = 20.
    size_t budget = MAX_CACHED_IDENTIFY_SIZE;
    const auto spend = [&budget](size_t amount) {
        if (amount > budget) return false;
        budget -= amount;
        return true;
    };
    // An explicit stack, so that a deeply nested value does not use up the call stack before the
    // depth check stops it.
    std::vector<std::pair<const Json*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!spend(8)) return false;
        if (node->is_number_float() && !std::isfinite(node->get<double>())) return false;
        if (node->is_string() && !spend(node->get_ref<const std::string&>().size())) return false;
        if (node->is_structured()) {
            // Only objects and arrays count as levels, the root being 1. With max_depth 2, [[1]]
            // passes although the number sits at depth 3, while [[[]]] is refused.
            if (depth > max_depth) return false;
            if (node->is_object()) {
                for (auto it = node->begin(); it != node->end(); ++it) {
                    if (!spend(it.key().size())) return false;
                    stack.emplace_back(&it.value(), depth + 1);
                }
            } else {
                for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
            }
        }
    }
    return true;
}

// Filters field by field: one value that cannot be stored is left out and the others stay.
// Anything but an object gives an empty result, which render takes as a reason to skip the module.
Json storable_identify(const Json& identify) {
    Json kept = Json::object();
    if (!identify.is_object()) return kept;
    for (auto it = identify.begin(); it != identify.end(); ++it) {
        if (is_identify_field(it.key()) && storable(it.value(), MAX_JSON_DEPTH - DOCUMENT_NESTING)) {
            kept[it.key()] = it.value();
        }
    }
    return kept;
}

}  // namespace

QString default_cache_path() {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    // An empty XDG_CACHE_HOME is treated like an unset one.
    const QString base = xdg.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".cache")) : xdg;
    return QDir(base).filePath(QStringLiteral("velt-ui/modules.json"));
}

ModuleCache::ModuleCache(QString path) : _path(std::move(path)) {}

std::vector<CachedModule> ModuleCache::load() const {
    // A file that does not exist yet is an empty cache, not an error.
    if (!QFileInfo::exists(_path)) return {};
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(_path, file.errorString()).toStdString());
    }
    const QByteArray data = file.readAll();
    // readAll returns whatever it got without reporting a failure, so the error state is checked
    // before the data is parsed.
    if (file.error() != QFileDevice::NoError) {
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(_path, file.errorString()).toStdString());
    }
    return parse(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

std::vector<CachedModule> ModuleCache::parse(std::string_view text) {
    std::string parse_error;
    auto document = parse_json(text, &parse_error);
    if (!document) throw ModuleCacheError(parse_error);

    if (!document->is_object()) throw ModuleCacheError("unsupported module cache format");
    const auto format = document->find("format");
    // The type is tested first because get<double> throws on a non-number. Compared as a double,
    // the format matches with or without a decimal point.
    if (format == document->end() || !format->is_number() || format->get<double>() != CACHE_FORMAT) {
        throw ModuleCacheError("unsupported module cache format");
    }
    const auto modules = document->find("modules");
    if (modules == document->end() || !modules->is_object()) throw ModuleCacheError("invalid module cache");

    std::vector<CachedModule> result;
    for (auto it = modules->begin(); it != modules->end(); ++it) {
        const QString address = QString::fromStdString(it.key()).toLower();
        // From here on a bad entry costs only itself: a wrong address, a missing identify object,
        // an unreadable time or no known field skips that module and the loop goes on.
        if (!is_velt_address(address) || !it.value().is_object()) continue;
        Json& member = it.value();
        const auto identify = member.find("identify");
        if (identify == member.end() || !identify->is_object()) continue;
        const auto raw_time = member.find("last_identify_at");
        if (raw_time == member.end()) continue;
        const auto time = identify_time(*raw_time);
        if (!time) continue;
        Json kept = Json::object();
        for (auto field = identify->begin(); field != identify->end(); ++field) {
            // Taken from the document, which goes once read.
            if (is_identify_field(field.key())) kept[field.key()] = std::move(field.value());
        }
        if (kept.empty()) continue;
        result.push_back(CachedModule{address, std::move(kept), *time});
    }
    return most_recent(std::move(result));
}

// Chooses by time but returns the survivors in their original order. If the limit were 2, times 5,
// 9, 7 would give 9, 7; a list within the limit comes back as it is.
std::vector<CachedModule> ModuleCache::most_recent(std::vector<CachedModule> modules) {
    if (modules.size() <= MAX_CACHED_MODULES) return modules;
    std::vector<size_t> order(modules.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Newest first; among equal times the earlier one stays.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(MAX_CACHED_MODULES - 1), order.end(),
                     [&](size_t a, size_t b) {
                         const double ta = modules[a].last_identify_at;
                         const double tb = modules[b].last_identify_at;
                         return ta != tb ? ta > tb : a < b;
                     });
    // nth_element only gathers the newest at the front, in no particular order. Marking them by
    // index lets the loop below restore the order of the input.
    std::vector<bool> kept(modules.size(), false);
    for (size_t k = 0; k < MAX_CACHED_MODULES; ++k) kept[order[k]] = true;
    std::vector<CachedModule> result;
    result.reserve(MAX_CACHED_MODULES);
    for (size_t i = 0; i < modules.size(); ++i) {
        if (kept[i]) result.push_back(std::move(modules[i]));
    }
    return result;
}

std::string ModuleCache::render(const std::vector<CachedModule>& modules) {
    Json members = Json::object();
    for (const CachedModule& module : modules) {
        // The file cannot hold a non-finite time; such a module is left out rather
        // than failing the whole save.
        if (!std::isfinite(module.last_identify_at)) continue;
        // Filtered again on the way out, since the caller's values did not necessarily come
        // through parse.
        Json identify = storable_identify(module.identify);
        if (identify.empty()) continue;
        Json member = Json::object();
        member["identify"] = std::move(identify);
        member["last_identify_at"] = module.last_identify_at;
        // Keys are lower case, so of two modules whose addresses differ only in case the later one
        // replaces the earlier.
        members[module.address.toLower().toStdString()] = std::move(member);
    }
    Json document = Json::object();
    document["format"] = CACHE_FORMAT;
    document["modules"] = std::move(members);
    return to_sorted_pretty_json(document) + "\n";
}

// Returns how many modules the limit pushed out: three over MAX_CACHED_MODULES gives 3. Modules
// that render leaves out are not in that number.
size_t ModuleCache::save(const std::vector<CachedModule>& modules) const {
    const std::vector<CachedModule> kept = most_recent(modules);
    // The text is complete before the write starts, so an exception while rendering leaves the
    // existing file as it was.
    write_file_replacing(_path, QByteArray::fromStdString(render(kept)));
    return modules.size() - kept.size();
}

void ModuleCache::clear() const {
    QFile file(_path);
    // Clearing a cache that has no file counts as done; only a failed removal throws.
    if (!file.exists()) return;
    if (!file.remove()) {
        throw FileError(QStringLiteral("Cannot remove %1: %2").arg(_path, file.errorString()).toStdString());
    }
}

}  // namespace velt
