// Side-by-side timing for benchmarks: each iteration runs a batch of our code and a batch of the
// reference back to back, so both see the same machine load; the ratio uses the fastest batch of
// each side (other processes only ever add time), and the mean ratio is kept as a counter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace bench {

inline std::map<std::string, double>& Ratios() {
    static std::map<std::string, double> ratios;
    return ratios;
}

// Runs `ours(i)` and `reference(i)` `batch` times per iteration; records ratio under `name`.
// `prepare`, when given, runs untimed before each batch of ours (to queue its input).
template <typename Ours, typename Reference, typename Prepare = void (*)()>
void Compare(
    benchmark::State& state, const std::string& name, int batch, Ours&& ours, Reference&& reference,
    Prepare&& prepare = [] {}) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0;
    double referenceSeconds = 0;
    double oursBest = 1e9;
    double referenceBest = 1e9;
    for (auto _ : state) {
        prepare();
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            ours(i);
        }
        auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            reference(i);
        }
        auto t2 = Clock::now();
        double spent = std::chrono::duration<double>(t1 - t0).count();
        double referenceSpent = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
        oursSeconds += spent;
        referenceSeconds += referenceSpent;
        oursBest = std::min(oursBest, spent);
        referenceBest = std::min(referenceBest, referenceSpent);
    }
    const double ratio = oursBest / referenceBest;
    state.counters["ns_per_call"] = oursBest / batch * 1e9;
    state.counters["reference_ns_per_call"] = referenceBest / batch * 1e9;
    state.counters["ratio"] = ratio;
    state.counters["mean_ratio"] = oursSeconds / referenceSeconds;
    Ratios()[name] = ratio;
}

// Runs `ours()` and `reference()` once per iteration over `bytes` of input; records under `name`
// the ratio of the throughputs, ours/reference, from the total time of each side, with counters
// "ratio_vs_<label>" and "<label>_GBps" (the reference's throughput).
template <typename Ours, typename Reference>
void CompareThroughput(benchmark::State& state, const std::string& name, const std::string& label,
                       std::size_t bytes, Ours&& ours, Reference&& reference) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0;
    double referenceSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        reference();
        auto t2 = Clock::now();
        double spent = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(spent);
        oursSeconds += spent;
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    const double ratio = referenceSeconds / oursSeconds;
    state.counters["ratio_vs_" + label] = ratio;
    state.counters[label + "_GBps"] =
        static_cast<double>(state.iterations()) * bytes / referenceSeconds / 1e9;
    Ratios()[name] = ratio;
}

// Runs the benchmarks the command line selects; false when it holds arguments the library does not
// know (they are reported).
inline bool RunBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// Prints every recorded ratio with its target, after the runs; `what`, when given, says what the
// ratios compare ("ratio <what>, <name>: ...").
inline void PrintRatios(const std::map<std::string, double>& targets, const std::string& what = "") {
    for (const auto& [name, ratio] : Ratios()) {
        const std::string label = what.empty() ? name : what + ", " + name;
        auto t = targets.find(name);
        if (t != targets.end()) {
            std::printf("ratio %s: %.2f (target <= %.2f)\n", label.c_str(), ratio, t->second);
        } else {
            std::printf("ratio %s: %.2f\n", label.c_str(), ratio);
        }
    }
}

}  // namespace bench
