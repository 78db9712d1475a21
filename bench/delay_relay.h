#pragma once

// A relay between two stream sockets that holds every byte for a fixed delay in each direction, keeping order:
// a link with a round trip of twice the delay for the benchmarks. Each direction has a reading and a writing thread
// over a ring of fixed slots, so nothing is allocated per piece. The relay owns neither socket; an end of stream on
// one side is passed on as a shut-down write to the other once the bytes before it are out.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlyn::bench {

class DelayRelay {
public:
    DelayRelay(int a, int b, std::chrono::milliseconds delay);
    // Waits for both directions to end: both sides must have shut down their writing first.
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

private:
    // One direction: pieces as they were read, each with the time it arrived.
    class Direction {
    public:
        Direction(int from, int to, std::chrono::milliseconds delay);
        ~Direction();
        Direction(const Direction&) = delete;
        Direction& operator=(const Direction&) = delete;

    private:
        static constexpr std::size_t kSlots = 128;
        static constexpr std::size_t kSlotBytes = 64 * 1024;

        struct Slot {
            std::chrono::steady_clock::time_point arrived;
            std::size_t length = 0;  // 0: the stream ended
            std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kSlotBytes);
        };

        void Read();
        void Write();

        const int from_;
        const int to_;
        const std::chrono::milliseconds delay_;
        std::array<Slot, kSlots> slots_;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::size_t head_ = 0;   // the next slot to write out
        std::size_t count_ = 0;  // slots filled and not written out yet
        bool writerGone_ = false;
        std::thread reader_;
        std::thread writer_;
    };

    Direction forward_;
    Direction backward_;
};

}  // namespace vorlyn::bench
