#pragma once

// Plane-sync events and the lock-free ring that keeps the newest 8192 of them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "viewer/syncdiag/sync_names.h"

namespace vorlyn::syncdiag {

struct Event {
    std::uint64_t generation = 0;         // 0: unknown
    std::uint64_t relatedGeneration = 0;  // 0: none
    std::uint64_t sequence = 0;           // 0: none
    std::int64_t timeUs = 0;              // steady clock, set when recorded
    std::uint32_t tile = kNoTile;
    std::uint16_t tileX = 0;
    std::uint16_t tileY = 0;
    Stage stage{};
    Plane plane{};
    Action action = Action::NONE;
    Violation violation = Violation::NONE;
};

// Any number of producers push without waiting; the oldest events are overwritten. A snapshot copies what is
// complete and counts the slots it could not read whole (being written, or recycled while it read) as lost.
// Constant-initialised, so it can live inside a process-wide object.
class EventRing {
public:
    static constexpr std::size_t kCapacity = 8192;

    void Push(const Event& event);
    // Oldest first.
    void Snapshot(std::vector<Event>& events, std::uint64_t& lost) const;

private:
    static constexpr std::size_t kWords = (sizeof(Event) + 7) / 8;
    struct Slot {
        // push index + 1 once the event is complete, 0 while it is written
        std::atomic<std::uint64_t> sequence{0};
        // the event's bytes, as atomics so that a reader racing a writer reads words, not a torn object
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };
    std::array<Slot, kCapacity> slots_{};
    std::atomic<std::uint64_t> head_{0};
};

}  // namespace vorlyn::syncdiag
