/*
 * Exercises an outbox that queues records by media class and sends them from its own thread: order
 * between classes, limits, cutting of video streams, failure and stopping. Most tests park the
 * sender inside the send of record 0, push records with telling ids, check queued bytes and drop
 * counts, then open the gate and compare the ids that went out. For video, a true result from Push
 * means that the stream needs a new keyframe. The drop counters are not tied to one outbox, so
 * tests compare them with a value read beforehand.
 */
#include "calls/registry/call_outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace vorlyn::hostcall {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// A record of `size` bytes whose first four carry `id`, so that the sent order can be read back.
Outbox::Record MakeRecord(std::uint32_t id, std::size_t size = 8) {
    // At least four bytes are allocated, so the copy of the id below stays in bounds: a size of 2
    // gives a 4-byte record.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::max<std::size_t>(size, sizeof id), 0x5A);
    std::memcpy(bytes->data(), &id, sizeof id);
    return bytes;
}

// The send function of a test connection: records the id of each record it is given and, while held,
// keeps the sender thread inside the call until a send is allowed.
class Recorder {
public:
    Outbox::SendFunction Function() {
        return [this](const std::uint8_t* bytes, std::size_t length) { return Send(bytes, length); };
    }

    // Every later send waits for Allow.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Allow(std::size_t sends) {
        std::lock_guard lock(mutex_);
        // Permits add up and are used one per held send. Open leaves unused ones in place, so they
        // would let sends through after a later Hold.
        permits_ += sends;
        changed_.notify_all();
    }
    void Open() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Sends from the `sends`-th on report a broken connection.
    void FailFrom(std::size_t sends) {
        std::lock_guard lock(mutex_);
        // Counted from zero over attempts: with 1, attempt 0 succeeds and attempt 1 and those
        // after it fail.
        failFrom_ = sends;
    }

    // True once `completed` sends are done and the next one waits at the gate.
    bool WaitUntilHeldAfter(std::size_t completed) {
        std::unique_lock lock(mutex_);
        // The equality matters: right after Allow the sender may still be marked as waiting for
        // the old send, and the grown attempt count is what tells the next one from it.
        return changed_.wait_for(lock, kPatience, [&] { return attempts_ == completed && waiting_; });
    }
    bool WaitForAttempts(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return attempts_ >= count; });
    }
    std::vector<std::uint32_t> Sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::size_t Attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }

private:
    bool Send(const std::uint8_t* bytes, std::size_t length) {
        std::unique_lock lock(mutex_);
        // Set even when the gate is open, but then the lock is held until the flag is cleared
        // again, so other threads see it only while the send is blocked.
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || permits_ > 0; });
        if (held_) --permits_;
        waiting_ = false;
        const bool ok = attempts_ < failFrom_;
        ++attempts_;
        if (ok) {
            std::uint32_t id = 0;
            std::memcpy(&id, bytes, std::min(length, sizeof id));
            sent_.push_back(id);
        }
        // Wakes waiters before the result reaches the outbox, so a test that sees the attempt
        // cannot yet rely on the outbox having acted on it.
        changed_.notify_all();
        return ok;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
    std::size_t permits_ = 0;
    std::size_t attempts_ = 0;
    std::size_t failFrom_ = SIZE_MAX;
    std::vector<std::uint32_t> sent_;
};

// One outbox in front of a recording connection.
struct Connection {
    // A failed expectation must not leave the sender thread held while the outbox joins it.
    ~Connection() { recorder.Open(); }

    // Parks the sender thread inside the send of record 0, so that what is pushed next stays queued.
    [[nodiscard]] bool HoldSender() {
        // The gate closes before the push, or record 0 could slip through. Nothing else may be
        // queued or in flight at this point, since the sender would then park on that record
        // instead.
        recorder.Hold();
        const std::size_t done = recorder.Attempts();
        outbox.Push(MediaClass::kControl, 0, MakeRecord(0), false);
        return recorder.WaitUntilHeldAfter(done);
    }
    [[nodiscard]] bool WaitForSent(std::size_t count) { return recorder.WaitForAttempts(count); }
    // True once nothing of the class is queued any more.
    [[nodiscard]] bool WaitUntilDrained(MediaClass cls) const {
        // Bytes leave the queue when the sender takes a record, so an empty class may still have
        // its last record in flight.
        return test::Eventually([&] { return outbox.QueuedBytes(cls) == 0; }, kPatience);
    }

    // Declared before the outbox, so it is constructed first and destroyed last: the send function
    // points back to it and the sender thread may call it until the outbox is gone.
    Recorder recorder;
    Outbox outbox{recorder.Function()};
};

// Control and audio share one lane in push order, and so do camera and share. Records 3, 4, 6
// therefore leave before 1, 2, 5, and control record 6 does not overtake audio record 4.
TEST(OutboxTest, ControlAndAudioOvertakeWaitingVideo) {
    Connection c;
    ASSERT_TRUE(c.HoldSender());
    c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(1), true);
    c.outbox.Push(MediaClass::kShare, 2, MakeRecord(2), true);
    c.outbox.Push(MediaClass::kControl, 0, MakeRecord(3), false);
    c.outbox.Push(MediaClass::kAudio, 4, MakeRecord(4), false);
    c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(5), false);
    c.outbox.Push(MediaClass::kControl, 0, MakeRecord(6), false);
    c.recorder.Open();
    ASSERT_TRUE(c.WaitForSent(7));
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{0, 3, 4, 6, 1, 2, 5}));
}

// The queue fills up as control 1000, audio 1 to 50, control 2000, audio 51 to 100. Audio 101 then
// pushes out audio 1, though control 1000 is older, which leaves 103 records to send including
// record 0.
TEST(OutboxTest, AudioBeyondTheLimitDropsTheOldestAudioOnly) {
    Connection c;
    ASSERT_TRUE(c.HoldSender());
    const std::uint64_t droppedBefore = OutboxDroppedAudio();
    std::vector<std::uint32_t> expected{0};
    c.outbox.Push(MediaClass::kControl, 0, MakeRecord(1000), false);
    // The first audio packet is the one that must go.
    c.outbox.Push(MediaClass::kAudio, 3, MakeRecord(1), false);
    expected.push_back(1000);
    for (std::uint32_t id = 2; id <= Outbox::kMaxQueuedAudio; ++id) {
        c.outbox.Push(MediaClass::kAudio, 3, MakeRecord(id), false);
        expected.push_back(id);
        if (id == 50) {
            c.outbox.Push(MediaClass::kControl, 0, MakeRecord(2000), false);
            expected.push_back(2000);
        }
    }
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kAudio), Outbox::kMaxQueuedAudio * 8);
    EXPECT_EQ(OutboxDroppedAudio(), droppedBefore);

    // The drop is not reported through the result; the counter and the unchanged byte total show
    // it.
    EXPECT_FALSE(c.outbox.Push(MediaClass::kAudio, 3, MakeRecord(101), false));
    expected.push_back(101);
    EXPECT_EQ(OutboxDroppedAudio(), droppedBefore + 1);
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kAudio), Outbox::kMaxQueuedAudio * 8);
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kControl), 2u * 8);

    c.recorder.Open();
    ASSERT_TRUE(c.WaitForSent(expected.size()));
    EXPECT_EQ(c.recorder.Sent(), expected);

    // The count of queued audio followed the drop: a full hundred fits again once the lane drained.
    ASSERT_TRUE(c.HoldSender());
    // If the dropped packet were still counted, the last of these pushes would find the lane over
    // its limit and raise the drop count.
    for (std::uint32_t id = 1; id <= Outbox::kMaxQueuedAudio; ++id) {
        c.outbox.Push(MediaClass::kAudio, 3, MakeRecord(id), false);
    }
    EXPECT_EQ(OutboxDroppedAudio(), droppedBefore + 1);
}

TEST(OutboxTest, QueuedBytesRiseOnPushAndFallWhenTheSenderTakesTheRecord) {
    Connection c;
    struct Case {
        MediaClass cls;
        bool keyframe;
    };
    const Case cases[] = {
        {MediaClass::kControl, false},
        {MediaClass::kAudio, false},
        {MediaClass::kShare, true},
        {MediaClass::kCamera, true},
    };
    ASSERT_TRUE(c.HoldSender());
    std::size_t sent = 0;
    // Each round ends with its 30-byte record parked in the send, which then does for the next
    // round what record 0 did for the first. After the last round the destructor lets it go.
    for (const Case& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.cls));
        c.outbox.Push(row.cls, 1, MakeRecord(1, 100), row.keyframe);
        c.outbox.Push(row.cls, 1, MakeRecord(2, 30), row.keyframe);
        EXPECT_EQ(c.outbox.QueuedBytes(row.cls), 130u);
        // One permit completes the record being held; the sender then takes the 100-byte record
        // and stops at the gate with it, so 130 queued bytes become 30.
        c.recorder.Allow(1);
        ASSERT_TRUE(c.recorder.WaitUntilHeldAfter(++sent));
        EXPECT_EQ(c.outbox.QueuedBytes(row.cls), 30u) << "the 100-byte record is being sent";
        c.recorder.Allow(1);
        ASSERT_TRUE(c.recorder.WaitUntilHeldAfter(++sent));
        EXPECT_EQ(c.outbox.QueuedBytes(row.cls), 0u);
    }
}

// The sender need not be held, because the refused records do not enter the queue. Frame 2 has
// only 8 bytes but is refused as well, since its stream was cut; keyframe 3 starts the stream
// again and delta frame 4 may follow it.
TEST(OutboxTest, OversizedCameraFrameCutsTheStreamUntilItsNextKeyframe) {
    Connection c;
    const std::uint64_t droppedBefore = OutboxDroppedFrames();
    EXPECT_TRUE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(1, 600000), true));
    EXPECT_TRUE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(2), false));
    EXPECT_EQ(OutboxDroppedFrames(), droppedBefore + 2);
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(3), true));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(4), false));
    ASSERT_TRUE(c.WaitForSent(2));
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{3, 4}));
}

TEST(OutboxTest, NewStreamCutsTheOldestWholeStreamOfItsClass) {
    Connection c;
    ASSERT_TRUE(c.HoldSender());
    const std::uint64_t droppedBefore = OutboxDroppedFrames();
    // These three make 500000 bytes, which still fit; frame 4 would make 700000. Cutting member 4
    // takes away 400000, so 100000 plus the new 200000 remain.
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(1, 200000), true));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 5, MakeRecord(2, 100000), true));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(3, 200000), false));

    // Member 6's frame does not fit: member 4's oldest frame heads the lane, so both of its frames go and
    // member 5's stays.
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 6, MakeRecord(4, 200000), true));
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kCamera), 300000u);
    EXPECT_EQ(OutboxDroppedFrames(), droppedBefore + 2);

    // The result of frame 4 told member 6 nothing about the cut; it shows in the result of member
    // 4's own next push.
    EXPECT_TRUE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(5, 1000), false)) << "member 4 waits for a keyframe";
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 6, MakeRecord(6, 1000), false)) << "member 6 was never cut";
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(7, 1000), true));
    EXPECT_EQ(OutboxDroppedFrames(), droppedBefore + 3);

    c.recorder.Open();
    ASSERT_TRUE(c.WaitForSent(5));
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{0, 2, 4, 6, 7}));
}

TEST(OutboxTest, CutStreamIsQueuedAgainWhenItsOwnKeyframeMadeTheRoom) {
    Connection c;
    ASSERT_TRUE(c.HoldSender());
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(1, 400000), true));
    // Room for it is made by cutting its own stream; being a keyframe, it starts the stream afresh.
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(2, 400000), true));
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kCamera), 400000u);
    // The same with a delta frame: the stream is cut and the frame refused.
    EXPECT_TRUE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(3, 400000), false));
    EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kCamera), 0u);

    c.recorder.Open();
    ASSERT_TRUE(c.WaitForSent(1));
    // Once Stop has returned nothing more can be sent, so the list read next is final.
    c.outbox.Stop();
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{0}));
}

TEST(OutboxTest, EachVideoClassSpendsOnlyItsOwnBudget) {
    struct Case {
        MediaClass full;
        std::size_t frame;  // frames of this size fill `full` exactly to its budget
        MediaClass other;
        std::size_t otherBytes;
    };
    const Case cases[] = {
        {MediaClass::kCamera, Outbox::kCameraBudgetBytes / 4, MediaClass::kShare, Outbox::kShareBudgetBytes},
        {MediaClass::kShare, Outbox::kShareBudgetBytes / 4, MediaClass::kCamera, Outbox::kCameraBudgetBytes},
    };
    std::uint32_t id = 1;
    for (const Case& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.full));
        Connection c;
        ASSERT_TRUE(c.HoldSender());
        // The other class is filled to its whole budget with a single keyframe, so a budget shared
        // by both would show up as a refusal or a cut below.
        EXPECT_FALSE(c.outbox.Push(row.other, 9, MakeRecord(id++, row.otherBytes), true));
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(c.outbox.Push(row.full, 2, MakeRecord(id++, row.frame), i == 0));
        EXPECT_EQ(c.outbox.QueuedBytes(row.full), 4 * row.frame) << "a full budget still holds everything";

        // Ten bytes more exceed the budget, and all four frames go rather than the oldest alone,
        // because the later ones build on it.
        EXPECT_FALSE(c.outbox.Push(row.full, 3, MakeRecord(id++, 10), true));
        EXPECT_EQ(c.outbox.QueuedBytes(row.full), 10u) << "member 2's whole stream made room";
        EXPECT_EQ(c.outbox.QueuedBytes(row.other), row.otherBytes) << "the other class is untouched";
    }
}

// Both rows queue a share record first and then offer the cut camera a keyframe. While presenting
// it is dropped and counted, without asking for another; otherwise its 1000 bytes are queued
// behind the share.
TEST(OutboxTest, WhilePresentingACutCameraResumesOnlyOnAnEmptyVideoLane) {
    struct Case {
        bool presenting;
        bool keyframeQueued;
    };
    const Case cases[] = {{true, false}, {false, true}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.presenting);
        Connection c;
        c.outbox.SetPresentationActive(row.presenting);
        EXPECT_TRUE(c.outbox.Push(MediaClass::kCamera, 5, MakeRecord(1, 600000), true)) << "cuts member 5's camera";
        ASSERT_TRUE(c.HoldSender());
        EXPECT_FALSE(c.outbox.Push(MediaClass::kShare, 2, MakeRecord(2, 5000), true));

        const std::uint64_t droppedBefore = OutboxDroppedFrames();
        EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 5, MakeRecord(3, 1000), true)) << "no new keyframe is asked";
        EXPECT_EQ(c.outbox.QueuedBytes(MediaClass::kCamera), row.keyframeQueued ? 1000u : 0u);
        EXPECT_EQ(OutboxDroppedFrames(), droppedBefore + (row.keyframeQueued ? 0 : 1));

        c.recorder.Open();
        const std::size_t sent = row.keyframeQueued ? 3 : 2;
        ASSERT_TRUE(c.WaitForSent(sent));
        // With the video lane drained the camera's keyframe goes through either way.
        EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 5, MakeRecord(4, 1000), true));
        // A delta frame accepted without a keyframe request shows that the stream is running
        // again.
        EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 5, MakeRecord(5, 1000), false));
        ASSERT_TRUE(c.WaitForSent(sent + 2));
        std::vector<std::uint32_t> expected{0, 2};
        if (row.keyframeQueued) expected.push_back(3);
        expected.insert(expected.end(), {4, 5});
        EXPECT_EQ(c.recorder.Sent(), expected);
    }
}

TEST(OutboxTest, FailedSendStopsTheOutboxForGood) {
    Connection c;
    c.recorder.FailFrom(1);
    ASSERT_TRUE(c.HoldSender());
    c.outbox.Push(MediaClass::kControl, 0, MakeRecord(1), false);
    c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(2), true);
    c.recorder.Allow(2);
    // Record 0 goes out; record 1 meets the broken connection, and record 2 is dropped with the rest.
    // The send function returns after counting its attempt, so the outbox learns of the failure a
    // moment later: it has when the camera record is gone.
    ASSERT_TRUE(c.WaitForSent(2));
    ASSERT_TRUE(c.WaitUntilDrained(MediaClass::kCamera));

    // Read after the failure was handled, so that anything counted for the discarded queue stays
    // out of the comparison.
    const std::uint64_t droppedBefore = OutboxDroppedFrames();
    EXPECT_FALSE(c.outbox.Push(MediaClass::kControl, 0, MakeRecord(3), false));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kAudio, 4, MakeRecord(4), false));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(5), true));
    // On a working outbox a frame of this size returns true, as it cuts its stream.
    EXPECT_FALSE(c.outbox.Push(MediaClass::kCamera, 4, MakeRecord(6, 600000), true)) << "no keyframe is asked either";
    EXPECT_EQ(OutboxDroppedFrames(), droppedBefore);
    for (MediaClass cls : {MediaClass::kControl, MediaClass::kAudio, MediaClass::kShare, MediaClass::kCamera}) {
        EXPECT_EQ(c.outbox.QueuedBytes(cls), 0u);
    }

    c.outbox.Stop();
    EXPECT_EQ(c.recorder.Attempts(), 2u);
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{0}));
}

TEST(OutboxTest, StopFinishesTheRecordInFlightAndDropsTheRest) {
    Connection c;
    ASSERT_TRUE(c.HoldSender());
    c.outbox.Push(MediaClass::kControl, 0, MakeRecord(1), false);
    c.outbox.Push(MediaClass::kAudio, 4, MakeRecord(2), false);

    std::size_t sentWhenStopped = 0;
    // Stop blocks until the record in flight is done, and that needs the Allow further down, so it
    // runs on its own thread. The size it stores is read only after the join.
    std::thread stopper([&] {
        c.outbox.Stop();
        sentWhenStopped = c.recorder.Sent().size();
    });
    // Stop empties the queue before it waits for the sender.
    EXPECT_TRUE(c.WaitUntilDrained(MediaClass::kControl));
    // Given before the queue was emptied, the permit would let the sender go on to record 1 and
    // park there, and Stop would wait for it without end.
    c.recorder.Allow(1);
    stopper.join();

    EXPECT_EQ(sentWhenStopped, 1u) << "Stop returned before the record in flight was sent";
    EXPECT_EQ(c.recorder.Sent(), (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(c.outbox.Push(MediaClass::kControl, 0, MakeRecord(3), false));
    c.outbox.Stop();  // a second stop is harmless
}

// Nothing may be dropped here, or the wait for 400 records would fail: the threads push 4 times 25
// audio packets, which just reaches the limit of 100 even if none is sent meanwhile.
TEST(OutboxTest, ConcurrentPushersKeepTheirOwnOrder) {
    Connection c;
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kRecords = 50;
    std::vector<std::thread> pushers;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        pushers.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kRecords; ++i) {
                const MediaClass cls = i % 2 == 0 ? MediaClass::kControl : MediaClass::kAudio;
                // The id packs its origin: bit 31 for video, bits 16 to 30 for the thread, the low
                // 16 bits for the running number.
                c.outbox.Push(cls, static_cast<std::uint16_t>(t), MakeRecord(t << 16 | i), false);
                c.outbox.Push(MediaClass::kCamera, static_cast<std::uint16_t>(t), MakeRecord(1u << 31 | t << 16 | i),
                              i == 0);
                if (i == kRecords / 2) c.outbox.SetPresentationActive(t % 2 == 0);
            }
        });
    }
    for (std::thread& pusher : pushers) pusher.join();
    ASSERT_TRUE(c.WaitForSent(2 * kThreads * kRecords));

    std::vector<std::uint32_t> next(2 * kThreads, 0);
    for (std::uint32_t id : c.recorder.Sent()) {
        // Thread 2's camera record 5 has the id 0x80020005 and gives lane 1 * 4 + 2 = 6, number 5.
        const std::uint32_t lane = (id >> 31) * kThreads + ((id >> 16) & 0x7FFF);
        EXPECT_EQ(id & 0xFFFF, next[lane]) << "record of lane " << lane << " out of order";
        // Taken from the id, not counted up, so one missing record is reported once and not again
        // for those that follow.
        next[lane] = (id & 0xFFFF) + 1;
    }
}

}  // namespace
}  // namespace vorlyn::hostcall
