// Stream parser throughput: clean packet streams and streams with line noise in
// between, at 1 MB and 10 MB. Similar bytes/second at both sizes shows linear cost.

#include "protocol/StreamParser.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

using velt::Json;
using velt::PayloadPacket;

std::string valid_frames() {
    Json values = Json::object();
    values["temperature"] = 21.5;
    values["humidity"] = 40;
    values["name"] = "hall sensor";
    Json state = Json::object();
    state["port"] = Json::array({0, 1, 1, 0, 2, 3, 0, 1});
    return PayloadPacket::from_args("0a1b2c3d", "00000000", values, true).raw() +
           R"({"a":"f3bd60f5"})" + PayloadPacket::from_args("0a1b2c3d", "00000000", state).raw();
}

std::string clean_stream(size_t size) {
    const std::string frames = valid_frames();
    std::string out;
    out.reserve(size + frames.size());
    while (out.size() < size) out += frames;
    return out;
}

// Random bytes (some of them braces and quotes, so prefixes half-match) between the frames.
std::string noisy_stream(size_t size) {
    const std::string frames = valid_frames();
    std::mt19937 rng(7);
    static constexpr char ALPHABET[] = "{{\"\"Ha:01lx \r\n\x00\xff";
    std::string out;
    out.reserve(size + frames.size() + 256);
    while (out.size() < size) {
        const size_t noise = rng() % 256;
        for (size_t i = 0; i < noise; ++i) out += ALPHABET[rng() % (sizeof ALPHABET - 1)];
        out += frames;
    }
    return out;
}

void parse_all(benchmark::State& state, const std::string& stream) {
    constexpr size_t CHUNK = 512;  // roughly what one serial read hands over
    size_t frames = 0;
    for (auto _ : state) {
        velt::StreamParser parser;
        for (size_t pos = 0; pos < stream.size(); pos += CHUNK) {
            for (auto f = parser.feed(std::string_view(stream).substr(pos, CHUNK)); f; f = parser.next_packet()) {
                ++frames;
            }
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}

void BM_ParseClean(benchmark::State& state) {
    const std::string stream = clean_stream(static_cast<size_t>(state.range(0)));
    parse_all(state, stream);
}

void BM_ParseNoisy(benchmark::State& state) {
    const std::string stream = noisy_stream(static_cast<size_t>(state.range(0)));
    parse_all(state, stream);
}

// Pure noise without any brace: the skip path alone.
void BM_ParseNoiseOnly(benchmark::State& state) {
    const std::string stream(static_cast<size_t>(state.range(0)), 'x');
    parse_all(state, stream);
}

}  // namespace

BENCHMARK(BM_ParseClean)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNoisy)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNoiseOnly)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
