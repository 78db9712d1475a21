/*
 * Carries bytes each way with two threads that share a ring of slots. The reader fills the slot
 * behind the counted ones, stamps it and counts it; the writer waits until the stamp plus the
 * delay, sends the slot and gives it back. The mutex guards the head, the count and the writer's
 * stop flag, while slot contents are touched outside it, since raising or lowering the count hands
 * a slot over. The end of the stream travels as an empty slot, so it stays behind the data read
 * before it.
 */
#include "bench/delay_relay.h"

#include <sys/socket.h>

#include <cerrno>

namespace vorlyn::bench {

DelayRelay::DelayRelay(int a, int b, std::chrono::milliseconds delay) : forward_(a, b, delay), backward_(b, a, delay) {}

DelayRelay::~DelayRelay() = default;

// The threads are the last members, so the ring, mutex and condition variable exist before either
// thread runs.
DelayRelay::Direction::Direction(int from, int to, std::chrono::milliseconds delay)
    : from_(from), to_(to), delay_(delay), reader_([this] { Read(); }), writer_([this] { Write(); }) {}

DelayRelay::Direction::~Direction() {
    reader_.join();
    writer_.join();
}

void DelayRelay::Direction::Read() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return count_ < kSlots || writerGone_; });
            if (writerGone_) return;
            // The slot behind the filled ones stays the reader's until it is counted.
            slot = &slots_[(head_ + count_) % kSlots];
        }
        ssize_t n = 0;
        do {
            n = ::recv(from_, slot->bytes.data(), slot->bytes.size(), 0);
        } while (n < 0 && errno == EINTR);
        // Stamped after the read returns, so time spent waiting for data does not eat into the
        // delay.
        slot->arrived = std::chrono::steady_clock::now();
        // A read error becomes length 0 too, and is passed on just like the end of the stream.
        slot->length = n > 0 ? static_cast<std::size_t>(n) : 0;
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
        if (n <= 0) return;
    }
}

void DelayRelay::Direction::Write() {
    for (;;) {
        const Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return count_ > 0; });
            slot = &slots_[head_];
        }
        if (slot->length == 0) {
            ::shutdown(to_, SHUT_WR);
            return;
        }
        // Waits for a point in time, not a duration, so delays do not add up: with 10 ms, pieces
        // read at 0 and 1 ms are due at 10 and 11 ms.
        std::this_thread::sleep_until(slot->arrived + delay_);
        std::size_t sent = 0;
        while (sent < slot->length) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the process.
            const ssize_t n = ::send(to_, slot->bytes.data() + sent, slot->length - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        const bool failed = sent < slot->length;
        {
            std::lock_guard lock(mutex_);
            head_ = (head_ + 1) % kSlots;
            --count_;
            // Set under the same lock that frees the slot, so the reader cannot see the free slot
            // without the flag and start another read.
            writerGone_ = failed;
        }
        changed_.notify_all();
        if (failed) {
            // Nobody takes the bytes any more: the reader stops too, woken from a read that may never end.
            ::shutdown(from_, SHUT_RD);
            return;
        }
    }
}

}  // namespace vorlyn::bench
