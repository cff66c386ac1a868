// Loading files that grew large: a settings backup document of n module records,
// and a module cache of n members of the wrong type (as a damaged or hostile file
// holds them). Each is measured at n and 2n; a time ratio near 2 shows linear cost
// (the earlier readers were quadratic: 4).

#include "model/ModuleCache.h"
#include "restore/BackupFile.h"
#include "settings/BackupDocument.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

std::string address(size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08zx", (i + 1) & 0xffffffffu);
    return buf;
}

std::string backup_text(size_t records) {
    std::string text = R"({"format":"orvane-velt-settings-backup","format_version":1,"created_at":"2026-01-01T00:00:00+00:00","completed_at":null,"cancelled":false,"modules":[)";
    for (size_t i = 0; i < records; ++i) {
        if (i) text += ',';
        text += R"({"address":")" + address(i) +
                R"(","status":"ok","identify":{"hw":"VELT-IO3"},"device_settings":{"alias":"a"},"port":{},"compensation":{}})";
    }
    return text + "]}";
}

std::string wrong_type_cache_text(size_t members) {
    std::string text = R"({"format":1,"modules":{)";
    for (size_t i = 0; i < members; ++i) {
        if (i) text += ',';
        text += '"' + address(i) + R"(":7)";
    }
    return text + "}}";
}

void load_backup(benchmark::State& state) {
    const std::string text = backup_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velt::parse_backup(text).records.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(load_backup)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

void load_wrong_type_cache(benchmark::State& state) {
    const std::string text = wrong_type_cache_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velt::ModuleCache::parse(text).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(load_wrong_type_cache)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

double seconds_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios, measured once more in this run: doubling the input should double the time.
    const auto ratio = [](const char* what, const std::function<std::string(size_t)>& make,
                          const std::function<void(const std::string&)>& load, size_t n) {
        const std::string small = make(n);
        const std::string large = make(2 * n);
        const double t1 = seconds_of([&] { load(small); });
        const double t2 = seconds_of([&] { load(large); });
        std::printf("%s: %zu in %.3f s, %zu in %.3f s, ratio %.2f (linear: 2, quadratic: 4)\n", what, n, t1, 2 * n, t2,
                    t2 / t1);
    };
    ratio("backup records", backup_text, [](const std::string& t) { velt::parse_backup(t); }, 80000);
    ratio("wrong-type cache members", wrong_type_cache_text, [](const std::string& t) { velt::ModuleCache::parse(t); },
          50000);
    return 0;
}
