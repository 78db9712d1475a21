// Cost of one core-logger call on the caller's thread. The sink writes to a
// file in a temporary folder. items_per_second is the calls of all threads
// together; caller_ns is one caller's own time per call, averaged over the
// threads. With many writers the writer falls behind, so the numbers also show
// that a caller never waits for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/logger.h"

namespace {

using vorlyn::common::Logger;

std::string BenchLogDir() {
    return (std::filesystem::temp_directory_path() / "vorlyn-bench-logs").string();
}

void SetUpLogger(const benchmark::State& state) {
    if (state.thread_index() != 0) return;
    Logger::Shutdown();
    Logger::Initialize(BenchLogDir(), "bench");
    // Keep the file sink only: a console flooded with lines would measure the terminal.
    auto& sinks = Logger::GetCoreLogger()->sinks();
    sinks.erase(sinks.begin());
}

void TearDownLogger(const benchmark::State& state) {
    if (state.thread_index() != 0) return;
    Logger::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(BenchLogDir(), ignored);
}

void CountCalls(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    state.SetItemsProcessed(state.iterations());
    const double ns = std::chrono::duration<double, std::nano>(spent).count();
    state.counters["caller_ns"] =
        benchmark::Counter(state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0,
                           benchmark::Counter::kAvgThreads);
}

void BM_CoreLoggerInfo(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) Logger::GetCoreLogger()->info("[BENCH] frame {} encoded in {} us", 1234, 567);
    CountCalls(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_CoreLoggerInfo)->Setup(SetUpLogger)->Teardown(TearDownLogger)->ThreadRange(1, 8)->UseRealTime();

// Baseline: the same formatting alone, without queueing.
void BM_FormatOnly(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto text = fmt::format("[BENCH] frame {} encoded in {} us", 1234, 567);
        benchmark::DoNotOptimize(text);
    }
    CountCalls(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_FormatOnly)->ThreadRange(1, 8)->UseRealTime();

// A message below the level costs only the level check.
void BM_CoreLoggerFilteredOut(benchmark::State& state) {
    for (auto _ : state) Logger::GetCoreLogger()->trace("[BENCH] frame {} encoded in {} us", 1234, 567);
}
BENCHMARK(BM_CoreLoggerFilteredOut)->Setup(SetUpLogger)->Teardown(TearDownLogger)->Threads(8)->UseRealTime();

}  // namespace
