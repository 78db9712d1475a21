#pragma once

// The two files of a sync snapshot: the human-readable timeline and the small JSON summary of its trigger.

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/syncdiag/event_ring.h"

namespace vorlyn::syncdiag {

struct SessionInfo {
    Role role{};
    std::uint64_t sessionId = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t videoEpoch = 0;
    std::string deviceId;
};

std::string FormatTimeline(const Event& trigger, const SessionInfo& session, const std::vector<Event>& events,
                           std::uint64_t lost);
// Strings are JSON-escaped (the device id comes from outside).
std::string FormatSummary(const Event& trigger, const SessionInfo& session, std::size_t eventCount,
                          std::uint64_t lost);

}  // namespace vorlyn::syncdiag
