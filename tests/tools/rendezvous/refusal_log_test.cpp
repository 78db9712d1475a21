/*
 * Feeds made-up refusal times to one log and checks which calls return a count, without real
 * waiting.
 */
#include "tools/rendezvous/refusal_log.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorlyn::rendezvous {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, OneLinePerIntervalCarriesTheCountSinceTheLastLine) {
    RefusalLog log(10s);
    const RefusalLog::Clock::time_point start{};
    // The 3 at 10s covers the refusals at 1s, 9s and 10s; the 2 at 60s covers 19s and 60s.
    const struct {
        RefusalLog::Clock::duration at;
        std::optional<std::size_t> line;
    } refusals[] = {{0s, 1}, {1s, std::nullopt}, {9s, std::nullopt}, {10s, 3}, {19s, std::nullopt}, {60s, 2}};
    for (const auto& refusal : refusals) {
        EXPECT_EQ(log.Count(start + refusal.at), refusal.line) << refusal.at.count();
    }
}

}  // namespace
}  // namespace vorlyn::rendezvous
