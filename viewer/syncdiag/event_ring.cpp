#include "viewer/syncdiag/event_ring.h"

#include <cstring>

namespace vorlyn::syncdiag {

void EventRing::Push(const Event& event) {
    const std::uint64_t index = head_.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = slots_[index % kCapacity];
    std::array<std::uint64_t, kWords> words{};
    std::memcpy(words.data(), &event, sizeof(Event));
    slot.sequence.store(0, std::memory_order_relaxed);
    // Stored with release: a reader that sees any of these words also sees the sequence cleared before them.
    for (std::size_t i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_release);
    slot.sequence.store(index + 1, std::memory_order_release);
}

void EventRing::Snapshot(std::vector<Event>& events, std::uint64_t& lost) const {
    events.clear();
    lost = 0;
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t start = head < kCapacity ? 0 : head - kCapacity;
    events.reserve(head - start);
    for (std::uint64_t index = start; index < head; ++index) {
        const Slot& slot = slots_[index % kCapacity];
        if (slot.sequence.load(std::memory_order_acquire) != index + 1) {
            ++lost;
            continue;
        }
        std::array<std::uint64_t, kWords> words{};
        // Loaded with acquire, so the sequence is read again only after every word.
        for (std::size_t i = 0; i < kWords; ++i) words[i] = slot.words[i].load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != index + 1) {
            ++lost;
            continue;
        }
        Event event;
        std::memcpy(static_cast<void*>(&event), words.data(), sizeof(Event));
        events.push_back(event);
    }
}

}  // namespace vorlyn::syncdiag
