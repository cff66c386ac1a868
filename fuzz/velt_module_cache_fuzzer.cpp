// libFuzzer target for the module cache reader.
//
// The input is the file's text. Reading ends in modules or a ModuleCacheError;
// every module kept has a valid address, identify fields only and a finite time;
// the text the writer makes of them reads back, and writing that again changes
// nothing (the save after a load must leave a file the next start can read).

#include "FuzzCheck.h"
#include "model/DeviceRegistry.h"
#include "model/ModuleCache.h"

#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velt;
using velt::fuzz::check;

// The file sorts the members of every object, so values compare in that form.
bool same_members(const Json& a, const Json& b) {
    try {
        return to_sorted_pretty_json(a) == to_sorted_pretty_json(b);
    } catch (const JsonEncodeError&) {
        return false;
    }
}

// Whether a module read from the file carries this address and time and at least
// these identify values (the writer leaves out values a file cannot hold).
bool was_read(const std::vector<CachedModule>& modules, const CachedModule& written) {
    for (const CachedModule& module : modules) {
        if (module.address != written.address || module.last_identify_at != written.last_identify_at) continue;
        bool all = true;
        for (auto it = written.identify.begin(); all && it != written.identify.end(); ++it) {
            const auto kept = module.identify.find(it.key());
            all = kept != module.identify.end() && same_members(*kept, it.value());
        }
        if (all) return true;
    }
    return false;
}

void check_module(const CachedModule& module, std::string_view text) {
    static const QRegularExpression lower_hex(QStringLiteral("^[0-9a-f]{8}$"));
    check(lower_hex.match(module.address).hasMatch(), "address is eight lower-case hex digits", text);
    check(module.identify.is_object() && !module.identify.empty(), "identify is a non-empty object", text);
    for (auto it = module.identify.begin(); it != module.identify.end(); ++it) {
        check(is_identify_field(it.key()), "only identify fields are kept", it.key());
    }
    check(std::isfinite(module.last_identify_at), "time is finite", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CachedModule> loaded;
    try {
        loaded = ModuleCache::parse(text);
    } catch (const ModuleCacheError& e) {
        check(*e.what() != '\0', "a refusal says why", text);
        return 0;
    }
    for (const CachedModule& module : loaded) check_module(module, text);

    const std::string written = ModuleCache::render(loaded);
    std::vector<CachedModule> again;
    try {
        again = ModuleCache::parse(written);
    } catch (const ModuleCacheError& e) {
        velt::fuzz::fail("the written file does not read back", e.what());
    }
    check(ModuleCache::render(again) == written, "writing what was read back changes nothing", written);

    // One module per address, as it was read, with the values the file can hold.
    QString previous;
    for (const CachedModule& module : again) {
        check(module.address > previous, "written modules come once each in address order", written);
        previous = module.address;
        check(was_read(loaded, module), "a written module is one that was read", written);
    }
    return 0;
}
