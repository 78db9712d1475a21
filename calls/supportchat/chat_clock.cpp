/*
 * Reads the wall and steady clocks in milliseconds, preferring the injected functions, and turns
 * wall readings into message ids.
 */
#include "calls/supportchat/chat_clock.h"

#include <chrono>

#include "platform/clock.h"

namespace vorlyn::supportchat {

std::uint64_t ChatClocks::Wall() const {
    if (wallMs) return wallMs();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t ChatClocks::Steady() const { return steadyMs ? steadyMs() : platform::SteadyNanoseconds() / 1'000'000; }

std::uint64_t NextOwnId(std::uint64_t wallMs, std::uint64_t& lastOwnId) {
    // Ids rise strictly even when the clock stands still or is set back: after 1000, a reading of
    // 990 gives 1001.
    lastOwnId = wallMs > lastOwnId ? wallMs : lastOwnId + 1;
    return lastOwnId;
}

}  // namespace vorlyn::supportchat
