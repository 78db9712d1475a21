#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "foundation/json.h"

namespace {

constexpr std::size_t kTargetBytes = 2'000'000;  // just under the reader's 2 MiB limit

// A directory-like document: an array of records with short and longer strings (some escaped, some
// non-ASCII), integers, booleans, nulls and nested arrays and objects.
const std::string& Document() {
    static const std::string text = [] {
        std::string out = "[\n";
        for (int i = 0; out.size() < kTargetBytes - 400; ++i) {
            if (i > 0) out += ",\n";
            out += fmt::format(
                R"({{"id":"host-{:06d}","name":"Workstation {} \u00e9tage \"B\"","port":{},"online":{},)"
                R"("lastSeen":{},"note":null,"tags":["office","floor-{}","Caf\u00e9 r\u00e9seau"],)"
                R"("owner":{{"uid":{},"display":"Jos\u00e9 M\u00fcller","path":"C:\\Users\\jm{}"}},)"
                R"("counters":[{},{},-{},0,[{},{}]]}})",
                i, i, 9876 + i % 7, i % 3 == 0 ? "true" : "false", 1700000000000LL + i * 977, i % 12,
                100000 + i, i, i * 31, i * 17 % 1000, i % 5, i, -i);
        }
        out += "\n]";
        return out;
    }();
    return text;
}

void BM_JsonRead(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        vorlyn::json::Reader reader{text.data(), text.size()};
        vorlyn::json::Json value = reader.Read();
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

// The floor: one plain pass that touches every byte of the same document.
void BM_JsonBaselineByteSum(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const unsigned char byte : text) sum += byte;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonBaselineByteSum)->Unit(benchmark::kMillisecond);

}  // namespace
