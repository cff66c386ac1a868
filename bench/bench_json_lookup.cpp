// Cost of finding a member, and of reading an object, against the object's size:
// finding one member of 60,000 must cost about what it costs in an object of 16,
// and reading a 60,000-member object about what reading a list of the same
// values costs. Prints nanoseconds per operation and the ratios.

#include "json/Json.h"
#include "model/DeviceState.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using velt::Json;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Json object_of(int members) {
    Json object = Json::object();
    for (int i = 0; i < members; ++i) object["sensor_" + std::to_string(i)] = i;
    return object;
}

// Nanoseconds per lookup of every member in turn, repeated to about `lookups` in all.
double lookup_ns(const Json& object, int members, long lookups) {
    std::vector<std::string> keys;
    for (int i = 0; i < members; ++i) keys.push_back("sensor_" + std::to_string(i));
    long found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < lookups; ++n) found += object.find(keys[static_cast<size_t>(n % members)])->get<int>() >= 0;
    const double elapsed = seconds_since(start);
    if (found != lookups) std::printf("lookup failed\n");
    return elapsed * 1e9 / static_cast<double>(lookups);
}

// Milliseconds to decode one payload, as the registry does.
double decode_ms(const std::string& text, int repeats) {
    size_t sizes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) sizes += velt::decode_mqtt_value(std::string_view(text)).size();
    const double elapsed = seconds_since(start);
    if (sizes == 0) std::printf("decode failed\n");
    return elapsed * 1e3 / repeats;
}

}  // namespace

int main() {
    constexpr long LOOKUPS = 5'000'000;
    const int sizes[] = {16, 1024, 60000};
    double reference = 0;
    std::printf("%-28s %10s %8s\n", "find one member", "ns", "ratio");
    for (const int size : sizes) {
        const Json object = object_of(size);
        const double ns = lookup_ns(object, size, LOOKUPS);
        if (reference == 0) reference = ns;
        std::printf("object of %-18d %10.1f %8.2f\n", size, ns, ns / reference);
    }

    // The same 60,000 numbers as object members and as a list.
    constexpr int MEMBERS = 60000;
    std::string list = "[";
    for (int i = 0; i < MEMBERS; ++i) list += std::to_string(i) + ",";
    list.back() = ']';
    const std::string object = object_of(MEMBERS).dump();
    const double list_ms = decode_ms(list, 20);
    const double object_ms = decode_ms(object, 20);
    std::printf("\n%-28s %10s %8s\n", "decode one payload", "ms", "ratio");
    std::printf("list of %d numbers %9s %10.2f %8.2f\n", MEMBERS, "", list_ms, 1.0);
    std::printf("object of %d members (%zu bytes) %.2f ms, %.2f x the list\n", MEMBERS, object.size(), object_ms,
                object_ms / list_ms);

    // Filling one module with distinct paths: the cost per path must not grow with the paths.
    velt::DeviceState device(QStringLiteral("0000000b"));
    std::printf("\n%-28s %10s\n", "store a new path", "ns");
    int stored = 0;
    for (const int upto : {1000, 9000}) {
        const auto start = std::chrono::steady_clock::now();
        const int from = stored;
        for (; stored < upto; ++stored) device.set_path({"u", "p" + std::to_string(stored)}, Json(stored));
        std::printf("paths %5d to %-13d %10.1f\n", from, upto,
                    seconds_since(start) * 1e9 / static_cast<double>(upto - from));
    }
    return 0;
}
