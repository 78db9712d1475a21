/*
 * Runs the real send loop on its own thread over a secure link and judges it by the records that
 * come out at the viewer's end. The fixture starts engine, viewer reader and loop in that order;
 * pictures are pushed by hand or by a thread with a steady supply. Tests wait on the reader's
 * record counts, change the connection, the routing, the clock or the viewer's feedback while the
 * loop runs, and wait again. Order, keyframes and epochs are then mostly checked on a copy of the
 * records. The clock offset and the call registry outlive a test, so the fixture resets both.
 */
#include "host/session/send_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/byte_reader.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/capture/source/display_snapshot.h"
#include "host/session/connection_state.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/video_feedback_header.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "platform/clock.h"
#include "tests/host/session/broadcast/engine_fixture.h"
#include "tests/net/secure_link.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// The capture session's clock, which the send loop reads too; tests move it ahead to pass the stall limit.
std::atomic<std::int64_t> g_captureClockOffsetNs{0};
// Time still runs on between jumps, since the offset is added to the real steady clock. Arrival
// stamps in the reader use the unshifted clock, so a jump does not distort measured gaps.
std::int64_t CaptureClock() { return platform::SteadyNanoseconds() + g_captureClockOffsetNs.load(); }

// One record as the viewer read it; the payload is kept for tile frames and video records only.
struct ReceivedRecord {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> header{};
    std::vector<std::uint8_t> payload{};
    std::int64_t receivedNs = 0;
};

// Lets the stream's record parser pull its bytes from a secure channel. It keeps only a reference,
// so the channel must outlive it.
class ChannelSource final : public stream::RecordSource {
public:
    explicit ChannelSource(SecureChannel& channel) : channel_(channel) {}
    // An empty span succeeds without touching the channel, so a record without payload never
    // depends on a further receive.
    bool Read(std::span<std::uint8_t> out) override { return out.empty() || channel_.RecvAll(out.data(), out.size()); }
    // The skipped bytes still have to be received to reach what follows them, so they are read
    // into a scratch buffer of the full count and dropped.
    bool Skip(std::uint64_t count) override {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(count));
        return Read(scratch);
    }

private:
    SecureChannel& channel_;
};

// The viewer's end of the link: reads every record with the stream's reader until the link ends.
class ViewerReader {
public:
    explicit ViewerReader(test::SecureLink& link) : link_(link), thread_([this] { Run(); }) {}
    ~ViewerReader() { Stop(); }

    // The shutdown makes a read blocked in Run fail, which is what lets the join return. The
    // joinable check allows a second call: the fixture stops the reader explicitly and the
    // destructor does so again.
    void Stop() {
        ::shutdown(link_.viewerFd(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    // Returns a copy taken under the lock, so a test can walk it while the reader thread goes on
    // appending.
    std::vector<ReceivedRecord> Records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::size_t Count(std::uint32_t tag) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& record : records_) count += record.tag == tag ? 1 : 0;
        return count;
    }
    // True only when a record head was refused for its content; a link that simply ends does not
    // count as a failure.
    bool Failed() const { return failed_.load(); }

private:
    void Run() {
        ChannelSource source(link_.viewer());
        for (;;) {
            // No tag means the link ended between records, the normal way out.
            const std::optional<std::uint32_t> tag = stream::ReadTag(source);
            if (!tag) return;
            auto head = stream::ReadRecordHead(stream::HostToViewerKinds(), *tag, source);
            if (!head) {
                // ReadFailed here is the link ending inside a head, as it may at teardown. Other
                // faults mean the host sent something the viewer's parser does not accept.
                failed_ = head.error().fault != stream::RecordFault::ReadFailed;
                return;
            }
            ReceivedRecord record{.tag = *tag, .header = {head->Header().begin(), head->Header().end()}};
            // The payload is consumed whatever the tag, because the next tag starts right behind
            // it.
            record.payload.resize(static_cast<std::size_t>(head->payloadLength));
            // A record cut off inside its payload is dropped, so the list holds complete records
            // only.
            if (!source.Read(record.payload)) return;
            record.receivedNs = platform::SteadyNanoseconds();
            // The lock is taken after the blocking reads, so Count and Records never wait for the
            // network.
            std::lock_guard lock(mutex_);
            records_.push_back(std::move(record));
        }
    }

    test::SecureLink& link_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRecord> records_;
    std::atomic<bool> failed_{false};
    // Declared last on purpose: members are built in declaration order, and Run uses the mutex,
    // the list and the flag as soon as the thread starts.
    std::thread thread_;
};

// Check the tag before calling: the fixed-size span takes kFrameHeaderBytes from the header
// without testing that they are there.
FrameHeader TileHeader(const ReceivedRecord& record) {
    return ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes>(record.header.data(), kFrameHeaderBytes));
}

struct VideoFrameFacts {
    std::uint32_t epoch;
    std::uint32_t sequence;
    bool keyframe;
};

// Reads by position: epoch at byte 4, sequence at byte 8, then 12 bytes are passed over to reach
// byte 24, where the value 1 marks a keyframe and any other value does not.
VideoFrameFacts VideoFrame(const ReceivedRecord& record) {
    ByteReader in(record.header);
    in.Skip(4);
    VideoFrameFacts facts{};
    facts.epoch = in.U32();
    facts.sequence = in.U32();
    in.Skip(12);
    facts.keyframe = in.U8() == 1;
    return facts;
}

// The epoch sits at byte 4, as in a video frame's header, so the two can be compared directly.
std::uint32_t VideoConfigEpoch(const ReceivedRecord& record) {
    ByteReader in(record.header);
    in.Skip(4);
    return in.U32();
}

class SendLoopTest : public test::EngineTest {
protected:
    // The registry is one instance for the whole process. Clearing it before and after keeps a
    // host marked as presenting in one test from unpausing the next.
    SendLoopTest() { hostcall::CallRegistry::Instance().ResetForTesting(); }

    // A failed ASSERT leaves the test early with threads still running, and destroying a joinable
    // std::thread ends the process, so the connection is stopped here too. The clock goes back
    // only once the loop that reads it has been joined.
    ~SendLoopTest() override {
        StopConnection();
        hostcall::CallRegistry::Instance().ResetForTesting();
        g_captureClockOffsetNs.store(0);
    }

    // Makes the engine (with a video encoder when asked), admits the connection and starts its send loop with a
    // viewer reading the other end.
    void StartConnection(bool withVideo) {
        script->SetOpenResult(withVideo);
        MakeEngine();
        // Installed before the loop thread exists, so the loop never measures one interval with
        // two different clocks.
        engine->Capture().steadyNowNs = &CaptureClock;
        ASSERT_TRUE(Admit(Id()));
        reader.emplace(link);
        // Brackets the loop's life: the sender is added before the thread starts and removed only
        // after it has been joined.
        engine->AddSender();
        loop = std::thread([this] { SenderLoop(connection, *engine); });
    }

    void StartPushingFrames() {
        pusher = std::thread([this] {
            for (std::uint32_t n = 0; !stopPushing.load(); ++n) {
                const auto live = backend->LiveStreams();
                // Until the engine has opened a capture stream there is nothing to push to; the
                // round is skipped, but n still advances.
                if (!live.empty()) {
                    const auto config = backend->Streams()[live.back()].configuration;
                    // For n = 1 this gives 0xFF010305, for n = 2 0xFF02060A. At n = 256 the
                    // product 0x1030500 spills into the top byte, which the OR holds at 0xFF. The
                    // odd factor keeps the lower 24 bits from repeating for 2^24 pictures.
                    const std::uint32_t colour = 0xFF000000u | n * 0x10305;  // a new picture every time
                    backend->PushSample(live.back(), platform::MakeSolidSample(config.width, config.height, colour));
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }

    // Ends the loop as the connection's teardown does; false when it did not end on its own in time.
    bool StopConnection() {
        stopPushing = true;
        // Comes before the check on the loop, so the pusher is also ended when LoopEndsOnItsOwn
        // has already joined the loop.
        if (pusher.joinable()) pusher.join();
        // Covers a loop that never started as well as one already joined; in both cases the steps
        // below must not run.
        if (!loop.joinable()) return true;
        // The flag must be cleared before the wake-up, or a loop waiting for a frame could wake,
        // find it still set and wait again.
        connection.running = false;
        engine->WakeFrameWaiters();
        loop.join();
        engine->RemoveSender();
        // The reader goes after the loop, so the link is not shut under the loop's last writes.
        reader->Stop();
        engine->UnregisterConnection(Id());
        if (idleViewer) engine->UnregisterConnection(kIdleViewer);
        return true;
    }

    // The loop ended without being told: joins it within `limit`.
    bool LoopEndsOnItsOwn(std::chrono::milliseconds limit) {
        // std::thread has no join with a time limit, so a second thread does the join and reports
        // through this flag, while the test thread waits for at most the limit.
        std::atomic<bool> ended{false};
        std::thread watcher([&] {
            loop.join();
            ended = true;
        });
        const bool done = WaitUntil([&] { return ended.load(); }, limit);
        // Too late, so the loop is told to end after all; otherwise the watcher's join would hang.
        // The result stays false.
        if (!done) {
            connection.running = false;
            engine->WakeFrameWaiters();
        }
        watcher.join();
        // The same teardown as in StopConnection, which later finds the loop no longer joinable
        // and does not repeat it.
        engine->RemoveSender();
        reader->Stop();
        engine->UnregisterConnection(Id());
        if (idleViewer) engine->UnregisterConnection(kIdleViewer);
        return done;
    }

    std::uint64_t Id() const { return static_cast<std::uint64_t>(link.hostFd()); }

    // A second registered viewer that is sent nothing keeps the encoder admitting frames, so only this
    // connection's own window holds its access units back.
    void AddIdleVideoViewer() {
        engine->RegisterConnection(kIdleViewer);
        idleViewer = true;
    }

    // Must differ from Id(), which is a descriptor number. Descriptors are given out from the
    // lowest free one up, so they normally stay far below this.
    static constexpr std::uint64_t kIdleViewer = 100'000;
    bool idleViewer = false;

    // Declared ahead of the connection and the reader, which both use it: it is built before them
    // and destroyed after them.
    test::SecureLink link;
    HostConnectionState connection{link.hostFd(), "DirectLanHost"};
    std::optional<ViewerReader> reader;
    std::thread loop;
    std::thread pusher;
    std::atomic<bool> stopPushing{false};
};

TEST_F(SendLoopTest, TheFirstPictureIsATileKeyframeAndAnIdleLinkGetsKeepAlives) {
    StartConnection(false);
    ASSERT_TRUE(PushFrame(0x0000FFFF));
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 1; })) << "no tile frame arrived";
    // Counted only after the first picture has arrived, so the three further keep-alives must fall
    // in the idle time behind it.
    const std::size_t keepAlives = reader->Count(stream::kTagKeepAlive);
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagKeepAlive) >= keepAlives + 3; }))
        << "an idle link got no keep-alives";
    ASSERT_TRUE(PushFrame(0x00FF00FF));
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 2; })) << "no second tile frame";
    ASSERT_TRUE(StopConnection());

    const auto records = reader->Records();
    EXPECT_FALSE(reader->Failed());
    std::uint64_t lastFrame = 0;
    bool first = true;
    for (const auto& record : records) {
        ASSERT_TRUE(record.tag == stream::kTagTileFrame || record.tag == stream::kTagKeepAlive)
            << "unexpected record " << std::hex << record.tag;
        if (record.tag != stream::kTagTileFrame) continue;
        const FrameHeader header = TileHeader(record);
        if (first) {
            EXPECT_TRUE(header.IsKeyframe()) << "the first picture record is a delta frame";
        }
        // Starting from 0, this also demands that the first frame number is at least 1.
        EXPECT_GT(header.frameNumber, lastFrame);
        EXPECT_EQ(header.compressedSize, record.payload.size());
        lastFrame = header.frameNumber;
        first = false;
    }
}

TEST_F(SendLoopTest, UnderSoftwareRoutingAnIdleLinkIsKeptAliveAboutOnceASecond) {
    StartConnection(false);
    engine->Capture().videoPlane.routing.store(PlaneRouting::SoftwareEncoder);
    ASSERT_TRUE(PushFrame(0x0000FFFF));
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 1; })) << "no tile frame arrived";
    const std::size_t before = reader->Count(stream::kTagKeepAlive);
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagKeepAlive) >= before + 3; }, 20s))
        << "an idle link got no keep-alives";
    ASSERT_TRUE(StopConnection());

    // Sent a second apart; arrivals may bunch a little when the reader is slow, never to the 50 ms of a round.
    std::int64_t previousNs = 0;
    for (const auto& record : reader->Records()) {
        if (record.tag != stream::kTagKeepAlive) continue;
        // Two keep-alives one 50 ms round apart fail, while a one-second gap shortened by almost
        // 700 ms in delivery still passes. The first has no predecessor to compare with.
        if (previousNs != 0) EXPECT_GT(record.receivedNs - previousNs, 300'000'000) << "keep-alives too close";
        previousNs = record.receivedNs;
    }
}

TEST_F(SendLoopTest, VideoStartsWithItsConfigurationAndAnIdrAndAQuietViewerGetsOnlyKeyframes) {
    StartConnection(true);
    AddIdleVideoViewer();
    StartPushingFrames();
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagVideoFrame) >= 3; }, 10s))
        << "fewer than three access units arrived";

    // The viewer acknowledges nothing: no fourth access unit while the window is full and not yet stalled, and
    // the startup tile picture waits behind the video.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reader->Count(stream::kTagVideoFrame), 3u);
    EXPECT_EQ(reader->Count(stream::kTagTileFrame), 0u) << "the startup poster went out ahead of the video";

    // Two quiet seconds each bring one keyframe.
    for (std::size_t expected = 4; expected <= 5; ++expected) {
        // Each jump of 2.1 s just passes the two-second stall limit. Both together make 4.2 s,
        // which also takes the held startup picture past its 4000 ms and produces the last log
        // line checked below.
        g_captureClockOffsetNs.fetch_add(2'100'000'000);
        ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagVideoFrame) >= expected; }, 10s))
            << "no keyframe after a stalled window";
        // With a picture about every 20 ms, some five more are offered in this time, so a window
        // that stayed open after its one keyframe would show.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(reader->Count(stream::kTagVideoFrame), expected);
    }
    ASSERT_TRUE(StopConnection());

    const auto records = reader->Records();
    EXPECT_FALSE(reader->Failed());
    std::optional<std::uint32_t> configEpoch;
    std::vector<VideoFrameFacts> frames;
    for (const auto& record : records) {
        if (record.tag == stream::kTagVideoConfig) {
            EXPECT_TRUE(frames.empty()) << "a second VCFG within the epoch";
            configEpoch = VideoConfigEpoch(record);
            EXPECT_FALSE(record.payload.empty()) << "no parameter sets";
        }
        if (record.tag == stream::kTagVideoFrame) {
            ASSERT_TRUE(configEpoch) << "a VFRM before its VCFG";
            frames.push_back(VideoFrame(record));
            EXPECT_EQ(frames.back().epoch, *configEpoch);
        }
    }
    // Has to stop the test on a mismatch, since the fixed indexes below rely on five frames.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(frames[0].keyframe) << "the first access unit of the epoch is not an IDR";
    // Frames 3 and 4 are the ones released by the two stalls. Pictures were held back before each,
    // so a delta would have no base at the viewer.
    EXPECT_TRUE(frames[3].keyframe);
    EXPECT_TRUE(frames[4].keyframe);
    // Gaps are allowed, as held-back pictures may have used up numbers; only repeats and steps
    // backwards fail.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].sequence, frames[i - 1].sequence);
    const std::string text = log.Text();
    EXPECT_NE(text.find("DirectLanHost: sent VideoConfig (VCFG) to viewer (96x64, H.264, "), std::string::npos);
    EXPECT_NE(text.find("kind=video-idr seq=1 "), std::string::npos);
    EXPECT_NE(text.find("DirectLanHost: holding a "), std::string::npos);
    EXPECT_NE(text.find("DirectLanHost: no decoded video frame within 4000 ms"), std::string::npos)
        << "the held poster was not released after its limit";
}

// The highest `VFRM` sequence received so far, with the epoch of the last one.
std::pair<std::uint32_t, std::uint32_t> NewestVideoFrame(const ViewerReader& reader) {
    // Both values stay 0 while no video frame has arrived.
    std::pair<std::uint32_t, std::uint32_t> newest{0, 0};
    for (const auto& record : reader.Records()) {
        if (record.tag != stream::kTagVideoFrame) continue;
        const VideoFrameFacts facts = VideoFrame(record);
        newest = {std::max(newest.first, facts.sequence), facts.epoch};
    }
    return newest;
}

TEST_F(SendLoopTest, AnAcknowledgementOpensAWindowOfEightAndAskingForTilesEndsVideo) {
    StartConnection(true);
    AddIdleVideoViewer();
    StartPushingFrames();
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagVideoFrame) >= 3; }, 10s));
    // Nothing is acknowledged yet, so the window of three is full and this is its last frame.
    const auto [third, epoch] = NewestVideoFrame(*reader);
    ASSERT_TRUE(engine->Capture().OnViewerVideoFeedback(Id(), VideoFeedbackHeader{.epoch = epoch,
                                                                                   .lastDecodedSeq = third}));
    // The feedback went straight to the capture session, so the test itself wakes the loop to look
    // at its window again.
    engine->WakeFrameWaiters();
    ASSERT_TRUE(WaitUntil([&] { return NewestVideoFrame(*reader).first >= third + 8; }, 10s))
        << "the window did not open to eight";
    std::this_thread::sleep_for(300ms);
    // If the acknowledged frame was 3, frames 4 to 11 may go out. The 300 ms before offer about
    // fifteen more pictures, time enough for a ninth to slip through.
    EXPECT_EQ(NewestVideoFrame(*reader).first, third + 8) << "more than eight access units outstanding";

    // Complete tiles instead of video: no access unit after it, and from the first exact-only tile frame on (one
    // encoded before the request may still be on its way) every tile frame is marked exact-only.
    engine->Capture().OnViewerVideoFeedback(Id(), VideoFeedbackHeader{.epoch = epoch,
                                                                       .flags = kVideoFeedbackWantsTiles});
    const std::size_t videoFrames = reader->Count(stream::kTagVideoFrame);
    const auto exactOnlyTiles = [&] {
        std::size_t count = 0;
        for (const auto& record : reader->Records()) {
            count += record.tag == stream::kTagTileFrame && (TileHeader(record).flags & kFlagExactOnly) != 0;
        }
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return exactOnlyTiles() >= 3; })) << "no exact-only tile frames after the request";
    // Three exact-only tiles have arrived by now, so the loop was demonstrably sending while the
    // video count stood still.
    EXPECT_EQ(reader->Count(stream::kTagVideoFrame), videoFrames);
    ASSERT_TRUE(StopConnection());
    bool exactOnlyBegun = false;
    for (const auto& record : reader->Records()) {
        if (record.tag != stream::kTagTileFrame) continue;
        const bool exactOnly = (TileHeader(record).flags & kFlagExactOnly) != 0;
        // Plain, exact, exact passes; plain, exact, plain fails on the third.
        EXPECT_TRUE(exactOnly || !exactOnlyBegun) << "a tile frame without the exact-only flag after one with it";
        exactOnlyBegun |= exactOnly;
    }
}

TEST_F(SendLoopTest, ABackgroundTabGetsAboutOneTileFrameASecond) {
    StartConnection(false);
    StartPushingFrames();
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 5; }))
        << "the tile worker produced too little to tell a trickle";

    connection.tabActive = false;
    const std::size_t before = reader->Count(stream::kTagTileFrame);
    const auto start = std::chrono::steady_clock::now();
    // Rounds that drop a copy write no keep-alive, so with pictures arriving all the time the trickle of tile
    // frames is all the connection gets: three more come, one of them perhaps on its way at the switch, the
    // others at least a second after the one before.
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= before + 3; }, 15s))
        << "a background tab got " << reader->Count(stream::kTagTileFrame) - before << " tile frames in 15 s";
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At the earliest, the first of the three arrives at once and the other two a second apart,
    // 2.0 s in all; 1.8 leaves 0.2 s for uneven delivery.
    EXPECT_GE(seconds, 1.8) << "more than about one tile frame a second";

    connection.tabActive = true;
    const std::size_t resumed = reader->Count(stream::kTagTileFrame);
    EXPECT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= resumed + 5; }))
        << "the front tab did not get the full stream back";
}

TEST_F(SendLoopTest, ACallOnlyViewerIsPausedUntilTheHostPresents) {
    // Set before the loop starts, so that its first round already finds the viewer paused and no
    // picture slips out ahead of the notice.
    connection.meetingOrCall = true;
    connection.shareCapable = true;
    connection.displayNoticesWanted = true;
    StartConnection(false);
    // Another viewer wants every frame; with all senders paused the engine encodes none.
    test::FrameConsumer other(*engine);
    StartPushingFrames();
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagNotice) >= 1; })) << "no display status";
    std::this_thread::sleep_for(200ms);  // the worker has seen the paused sender by now
    // About twenty pictures are pushed in the 400 ms that follow, so an engine still encoding
    // would raise this count.
    const std::uint64_t takenWhilePaused = other.Taken();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(other.Taken(), takenWhilePaused) << "the engine encoded while every sender was paused";

    // Taken before the host presents: records below this index arrived during the pause, and the
    // loop further down requires them all to be notices.
    const std::size_t beforeResume = reader->Records().size();
    hostcall::CallRegistry::Instance().SetHostPresenting(true);
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 1; })) << "the stream did not resume";
    EXPECT_TRUE(WaitUntil([&] { return other.Taken() > takenWhilePaused; }));
    other.Stop();
    ASSERT_TRUE(StopConnection());

    const auto records = reader->Records();
    ASSERT_FALSE(records.empty());
    const auto notice = stream::ParseNoticeRecord(records.front().header);
    ASSERT_TRUE(notice) << "the first record is not the display status";
    EXPECT_EQ(notice->code, stream::kNoticeDisplayStatus);
    EXPECT_EQ(notice->value, macdisplay::PackedStatus());
    // The list's size stands for no tile found, which also lets the loop keep only the first hit.
    std::size_t firstTile = records.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].tag == stream::kTagTileFrame && firstTile == records.size()) firstTile = i;
    }
    ASSERT_LT(firstTile, records.size());
    ASSERT_GE(firstTile, beforeResume);
    for (std::size_t i = 0; i < beforeResume; ++i) {
        EXPECT_EQ(records[i].tag, stream::kTagNotice) << "a picture or keep-alive while paused";
    }
    EXPECT_TRUE(TileHeader(records[firstTile]).IsKeyframe()) << "the stream resumed without a keyframe";
    EXPECT_TRUE(log.Contains("DirectLanHost: host is presenting again - resuming the desktop stream."));
}

TEST_F(SendLoopTest, TheLoopEndsWhenTheViewerIsGone) {
    StartConnection(false);
    ASSERT_TRUE(PushFrame(0x0000FFFF));
    ASSERT_TRUE(WaitUntil([&] { return reader->Count(stream::kTagTileFrame) >= 1; }));
    ::shutdown(link.viewerFd(), SHUT_RDWR);
    // Gives the loop something to write to the closed link, as a failed write is how it learns
    // that the viewer has gone.
    ASSERT_TRUE(PushFrame(0x00FF00FF));
    EXPECT_TRUE(LoopEndsOnItsOwn(5s)) << "the loop kept running after its writes failed";
    EXPECT_TRUE(log.Contains("DirectLanHost: viewer disconnected"));
}

}  // namespace
}  // namespace vorlyn
