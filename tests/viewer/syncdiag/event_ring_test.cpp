// The ring keeps the newest events whole while many threads push at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "viewer/syncdiag/event_ring.h"

namespace vorlyn::syncdiag {
namespace {

// Every field derived from one number, so that a torn copy shows.
Event Numbered(std::uint64_t n) {
    // For n = 1 this gives sequence 4, timeUs 7, tile 0x5554, and 2 for stage, plane and action.
    // The added 1 keeps those three off zero, and the remainders bound them at 11, 3 and 14.
    return {.generation = n,
            .relatedGeneration = ~n,
            .sequence = n * 3 + 1,
            .timeUs = static_cast<std::int64_t>(n * 7),
            .tile = static_cast<std::uint32_t>(n ^ 0x5555),
            .tileX = static_cast<std::uint16_t>(n),
            .tileY = static_cast<std::uint16_t>(n >> 16),
            .stage = static_cast<Stage>(n % 11 + 1),
            .plane = static_cast<Plane>(n % 3 + 1),
            .action = static_cast<Action>(n % 14 + 1)};
}

// Rebuilds the event from its generation and compares the other nine fields, so an event mixed
// from two pushes shows wherever the mixed fields differ.
bool Whole(const Event& event) {
    const Event expected = Numbered(event.generation);
    return event.relatedGeneration == expected.relatedGeneration && event.sequence == expected.sequence &&
           event.timeUs == expected.timeUs && event.tile == expected.tile && event.tileX == expected.tileX &&
           event.tileY == expected.tileY && event.stage == expected.stage && event.plane == expected.plane &&
           event.action == expected.action;
}

TEST(EventRingTest, EightWritersLoseNothingAndNoSnapshotSeesATornEvent) {
    constexpr int kWriters = 8;
    constexpr std::uint64_t kPerWriter = 1000;  // 8000 events: within the ring, so none is recycled
    const auto ring = std::make_unique<EventRing>();
    std::atomic<bool> writing{true};
    std::atomic<std::uint64_t> tornSeen{0};
    std::thread reader([&] {
        std::vector<Event> events;
        std::uint64_t lost = 0;
        while (writing.load()) {
            ring->Snapshot(events, lost);
            for (const Event& event : events) tornSeen += Whole(event) ? 0 : 1;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&ring, w] {
            // The writer sits in the upper 32 bits and a count from 1 in the lower, so writer 2
            // starts at 0x200000001 and no two writers share a generation.
            for (std::uint64_t i = 0; i < kPerWriter; ++i) ring->Push(Numbered(std::uint64_t(w) << 32 | (i + 1)));
        });
    }
    // Writers are joined first, then the reader is told to stop and joined, so the final snapshot
    // runs with no other thread on the ring.
    for (std::thread& writer : writers) writer.join();
    writing.store(false);
    reader.join();

    std::vector<Event> events;
    // Starts at a wrong value, so that the check for 0 shows Snapshot wrote it.
    std::uint64_t lost = 99;
    ring->Snapshot(events, lost);
    EXPECT_EQ(tornSeen.load(), 0u);
    EXPECT_EQ(lost, 0u);
    ASSERT_EQ(events.size(), kWriters * kPerWriter);
    std::set<std::uint64_t> seen;
    std::vector<std::uint64_t> lastOfWriter(kWriters, 0);
    for (const Event& event : events) {
        ASSERT_TRUE(Whole(event)) << event.generation;
        seen.insert(event.generation);
        // one writer's events keep their order
        const std::uint64_t writer = event.generation >> 32;
        // Strictly greater, so a repeated event fails as well as a swapped pair. Events of
        // different writers may interleave.
        EXPECT_GT(event.generation & 0xFFFFFFFF, lastOfWriter[writer]);
        lastOfWriter[writer] = event.generation & 0xFFFFFFFF;
    }
    // With the size already checked, distinct generations rule out a duplicate standing in for a
    // missing event.
    EXPECT_EQ(seen.size(), kWriters * kPerWriter);
}

TEST(EventRingTest, KeepsTheNewestEventsOldestFirstOnceFull) {
    const auto ring = std::make_unique<EventRing>();
    // 1808 more than fit, so generations 1 to 1808 are overwritten and the oldest one left is
    // 1809.
    const std::uint64_t pushed = EventRing::kCapacity + 1808;
    for (std::uint64_t n = 1; n <= pushed; ++n) ring->Push(Numbered(n));
    std::vector<Event> events;
    std::uint64_t lost = 0;
    ring->Snapshot(events, lost);
    ASSERT_EQ(events.size(), EventRing::kCapacity);
    // Being overwritten by newer events does not count as lost.
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(events.front().generation, pushed - EventRing::kCapacity + 1);
    EXPECT_EQ(events.back().generation, pushed);
}

}  // namespace
}  // namespace vorlyn::syncdiag
