#pragma once
// How a client call ended: its answer or its error (kind and text), and how long
// it took; also on a worker thread, so the test thread stays free to play the module.

#include "json/Json.h"
#include "util/OperationError.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace velt::test {

struct CallOutcome {
    Json answer;
    std::string error = "no error";
    std::optional<OperationError::Kind> kind;  // empty without an error
    double seconds = 0;
};

// Runs `call` here; only an OperationError is caught.
inline CallOutcome outcome_of(const std::function<Json()>& call) {
    CallOutcome out;
    const auto started = std::chrono::steady_clock::now();
    try {
        out.answer = call();
    } catch (const OperationError& error) {
        out.error = error.what();
        out.kind = error.kind();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

inline std::future<CallOutcome> on_worker(std::function<Json()> call) {
    return std::async(std::launch::async, [call = std::move(call)] { return outcome_of(call); });
}

}  // namespace velt::test
