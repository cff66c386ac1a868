#pragma once
// How a transport call ended: its answer or the text of its error, and how long it
// took; also on a worker thread, so the test thread stays free to play the module.

#include "json/Json.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace velt::test {

struct CallOutcome {
    Json answer;
    std::string error = "no error";
    double seconds = 0;
};

// Runs `call` here; only an `Error` is caught.
template <class Error>
CallOutcome outcome_of(const std::function<Json()>& call) {
    CallOutcome out;
    const auto started = std::chrono::steady_clock::now();
    try {
        out.answer = call();
    } catch (const Error& error) {
        out.error = error.what();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

template <class Error>
std::future<CallOutcome> on_worker(std::function<Json()> call) {
    return std::async(std::launch::async, [call = std::move(call)] { return outcome_of<Error>(call); });
}

}  // namespace velt::test
