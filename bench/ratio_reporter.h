// Prints each benchmark as usual, then the ratios of chosen pairs measured in the same run, so a
// figure is always read next to its reference on the same machine and load.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/benchmark_compat.h"

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // ratio = time(subject) / time(reference); `target` is the most the ratio may be.
    struct Pair {
        std::string subject;
        std::string reference;
        double target;
    };
    explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !bench_compat::Failed(run))
                ns_[run.benchmark_name()] = run.GetAdjustedRealTime() * ToNs(run.time_unit);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Pair& p : pairs_) {
            auto s = ns_.find(p.subject), r = ns_.find(p.reference);
            if (s == ns_.end() || r == ns_.end() || r->second <= 0) continue;
            const double ratio = s->second / r->second;
            std::printf("ratio %s / %s = %.3f (target <= %.2f) %s\n", p.subject.c_str(), p.reference.c_str(),
                        ratio, p.target, ratio <= p.target ? "ok" : "MISSED");
        }
    }

private:
    static double ToNs(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        default: return 1e9;
        }
    }
    std::vector<Pair> pairs_;
    std::map<std::string, double> ns_;
};

// A main() that reports with the given pairs.
#define RATIO_BENCHMARK_MAIN(...)                                  \
    int main(int argc, char** argv) {                              \
        benchmark::Initialize(&argc, argv);                        \
        RatioReporter reporter({__VA_ARGS__});                     \
        benchmark::RunSpecifiedBenchmarks(&reporter);              \
        benchmark::Shutdown();                                     \
        return 0;                                                  \
    }
