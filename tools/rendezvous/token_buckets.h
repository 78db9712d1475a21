#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/rendezvous/string_hash.h"

namespace vorlyn::rendezvous {

// How often one key may do something: `burst` times at once after a quiet spell, then `perMinute`.
struct RateLimit {
    std::size_t burst = 1;
    std::size_t perMinute = 1;
};

// One token bucket per key. A key without a bucket has a full one, so a bucket is forgotten once it
// has filled up again; the buckets held are only those spent within a refill time. Not thread-safe.
class TokenBuckets {
public:
    using Clock = std::chrono::steady_clock;

    explicit TokenBuckets(RateLimit limit);

    // Whether `key` has a token at `now`.
    bool Has(std::string_view key, Clock::time_point now) const;
    // Spends a token of `key` at `now`, which Has must have granted.
    void Take(std::string_view key, Clock::time_point now);
    // Buckets held (tests).
    std::size_t Size() const { return buckets_.size(); }

private:
    // A token is kMsPerMinute units and a bucket gains `perMinute` units a millisecond, so that every
    // step stays in whole numbers.
    static constexpr std::int64_t kMsPerMinute = 60000;

    struct Bucket {
        std::int64_t units;
        Clock::time_point at;  // when `units` was counted
    };

    std::int64_t UnitsAt(const Bucket& bucket, Clock::time_point now) const;
    void ForgetFullBuckets(Clock::time_point now);

    const std::int64_t capacity_;  // units
    const std::int64_t perMs_;     // units gained a millisecond
    std::unordered_map<std::string, Bucket, StringHash, std::equal_to<>> buckets_;
    std::size_t sweepAt_;  // the size at which full buckets are next looked for
};

}  // namespace vorlyn::rendezvous
