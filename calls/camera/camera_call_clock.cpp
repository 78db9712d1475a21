/*
 * Reads the time through an atomic function pointer, so a clock set on one thread serves later
 * NowMs calls on the others.
 */
#include "calls/camera/camera_call_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace vorlyn::remotecamera {

namespace {

// The division rounds down: 1'999'999 ns gives 1 ms.
std::uint64_t SteadyMs() { return static_cast<std::uint64_t>(platform::SteadyNanoseconds() / 1'000'000); }

std::atomic<Clock> clock{&SteadyMs};

}  // namespace

std::uint64_t NowMs() { return clock.load()(); }

void SetClock(Clock replacement) { clock.store(replacement != nullptr ? replacement : &SteadyMs); }

}  // namespace vorlyn::remotecamera
