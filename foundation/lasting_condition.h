#pragma once

#include <cstdint>
#include <string_view>

namespace vorlyn::common {

// A condition that can last (no sound server, a screen that keeps changing) is logged when it starts and
// when it ends, not at every check:
//
//     if (noDevice_.Check(true, now)) Log()->warn("... no capture device ...");  // the start, once
//     noDevice_.Check(false, now);  // the end: "<name> ended after <n> occurrences in <s> s."
//
// The end line is an info line of the core logger. Not thread-safe: one thread, or under the caller's lock.
class LastingCondition {
public:
    // `name` starts the end line and must outlive the object (a literal). A check without the condition ends
    // it once the condition has been absent for `settleNs` (steady nanoseconds); with 0, at once.
    explicit constexpr LastingCondition(std::string_view name, std::int64_t settleNs = 0)
        : name_(name), settleNs_(settleNs) {}

    // One check at steady time `nowNs`; true only when the condition starts with this check.
    bool Check(bool present, std::int64_t nowNs);
    // Ends the condition at once, without waiting for the settle time, as when its source goes away.
    void End() { Check(false, lastSeenAt_ + settleNs_); }

    bool Active() const { return count_ > 0; }
    // Occurrences since the condition started; 0 while it is absent.
    std::uint64_t Count() const { return count_; }

private:
    std::string_view name_;
    std::int64_t settleNs_;
    std::uint64_t count_ = 0;
    std::int64_t startedAt_ = 0;
    std::int64_t lastSeenAt_ = 0;
};

}  // namespace vorlyn::common
