/*
 * Keeps unique ids in arrival order: when the front id is removed the next oldest takes over, and
 * an id added again goes to the back.
 */
#include "host/session/broadcast/telemetry_order.h"

#include <algorithm>

namespace vorlyn::sharedvideo {

void TelemetryOrder::Add(std::uint64_t id) {
    if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
        ids_.push_back(id);
    }
}

void TelemetryOrder::Remove(std::uint64_t id) { std::erase(ids_, id); }

std::optional<std::uint64_t> TelemetryOrder::First() const {
    if (ids_.empty()) {
        return std::nullopt;
    }
    return ids_.front();
}

}  // namespace vorlyn::sharedvideo
