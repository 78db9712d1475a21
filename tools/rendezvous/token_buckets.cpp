#include "tools/rendezvous/token_buckets.h"

#include <algorithm>

namespace vorlyn::rendezvous {

namespace {
// Full buckets are looked for once the map has doubled since the last look, and never below this.
constexpr std::size_t kMinSweepSize = 1024;
}  // namespace

TokenBuckets::TokenBuckets(RateLimit limit)
    : capacity_(static_cast<std::int64_t>(std::max<std::size_t>(limit.burst, 1)) * kMsPerMinute),
      perMs_(static_cast<std::int64_t>(std::max<std::size_t>(limit.perMinute, 1))),
      sweepAt_(kMinSweepSize) {}

std::int64_t TokenBuckets::UnitsAt(const Bucket& bucket, Clock::time_point now) const {
    const std::int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - bucket.at).count();
    // Bounded before multiplying: no bucket needs longer than capacity_ / perMs_ to fill.
    const std::int64_t refillMs = std::clamp<std::int64_t>(elapsedMs, 0, capacity_ / perMs_ + 1);
    return std::min(capacity_, bucket.units + refillMs * perMs_);
}

bool TokenBuckets::Has(std::string_view key, Clock::time_point now) const {
    const auto found = buckets_.find(key);
    return found == buckets_.end() || UnitsAt(found->second, now) >= kMsPerMinute;
}

void TokenBuckets::Take(std::string_view key, Clock::time_point now) {
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= sweepAt_) ForgetFullBuckets(now);
        found = buckets_.emplace(std::string(key), Bucket{capacity_, now}).first;
    }
    Bucket& bucket = found->second;
    bucket.units = std::max<std::int64_t>(UnitsAt(bucket, now) - kMsPerMinute, 0);
    bucket.at = std::max(bucket.at, now);
}

void TokenBuckets::ForgetFullBuckets(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) { return UnitsAt(entry.second, now) >= capacity_; });
    sweepAt_ = std::max(kMinSweepSize, 2 * buckets_.size());
}

}  // namespace vorlyn::rendezvous
