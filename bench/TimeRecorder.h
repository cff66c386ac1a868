#pragma once
// A console reporter that also keeps each benchmark's time per iteration (in the
// benchmark's unit), for ratios printed after the run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimeRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) _time[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when the benchmark did not run.
    double time(const std::string& name) const {
        const auto it = _time.find(name);
        return it == _time.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> _time;
};
