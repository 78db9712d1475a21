// Cost of one core-logger call on the caller's thread. The sink writes to a
// file in a temporary folder; with 8 writers the queue stays full, so the
// numbers also show that a caller never waits for the writer.
#include <benchmark/benchmark.h>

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

void BM_CoreLoggerInfo(benchmark::State& state) {
    for (auto _ : state) Logger::GetCoreLogger()->info("[BENCH] frame {} encoded in {} us", 1234, 567);
}
BENCHMARK(BM_CoreLoggerInfo)->Setup(SetUpLogger)->Teardown(TearDownLogger)->Threads(1)->Threads(8)->UseRealTime();

// Baseline: the same formatting alone, without queueing.
void BM_FormatOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto text = fmt::format("[BENCH] frame {} encoded in {} us", 1234, 567);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormatOnly)->Threads(1)->Threads(8)->UseRealTime();

// A message below the level costs only the level check.
void BM_CoreLoggerFilteredOut(benchmark::State& state) {
    for (auto _ : state) Logger::GetCoreLogger()->trace("[BENCH] frame {} encoded in {} us", 1234, 567);
}
BENCHMARK(BM_CoreLoggerFilteredOut)->Setup(SetUpLogger)->Teardown(TearDownLogger)->Threads(8)->UseRealTime();

}  // namespace
