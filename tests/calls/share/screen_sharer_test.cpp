// The screen sharer on a scripted capture backend: the stream it asks for, the messages it sends and how a share
// ends.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "calls/share/screen_sharer.h"
#include "calls/wire/media_class.h"
#include "calls/wire/media_records.h"
#include "host/capture/codec/vp8_video_decoder.h"
#include "host/session/stream/stream_tags.h"
#include "platform/selected_monitor.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"

namespace vorlyn::share {
namespace {

using namespace std::chrono_literals;
using platform::ScriptedScreenCaptureBackend;
using platform::X11Monitor;

// Runs a ScreenSharer against a scripted capture backend and checks the streams it asks for, the
// messages it sends and the state it is left in. A test starts a share with functions that record
// into the Caller, pushes solid pictures into the newest stream and waits for the encoded messages
// to come back through Send. Sending happens on a thread of the sharer's, so results are awaited
// with time limits instead of being read straight after a push. The backend keeps a record of
// ended streams too, which lets tests compare streams by index across restarts and resizes. The
// Caller's counts run on through a whole test, however many shares it starts.
constexpr std::size_t kHeaderBytes = 28;
// Small pictures keep the encoder quick; the sharer sends whatever size the capture delivers.
constexpr std::uint32_t kSmallWidth = 320;
constexpr std::uint32_t kSmallHeight = 180;

// One sent message: the parsed header next to a copy of all its bytes, header included, so the
// payload begins at kHeaderBytes.
struct Message {
    CameraHeader header;
    std::vector<std::uint8_t> bytes;

    bool Keyframe() const {
        // Takes the whole message, not just the payload behind the header.
        return hostcall::MessageStartsKeyframe(bytes.data(), bytes.size(), hostcall::MediaClass::kShare);
    }
};

// What the caller's three functions saw.
class Caller {
public:
    // Records a message before answering, so a refused one is stored and counted as well. A
    // message whose header cannot be read fails the test and counts in SendCalls(), but never
    // reaches Messages().
    ScreenSharer::SendFunction Send() {
        return [this](const std::uint8_t* bytes, std::size_t length) {
            std::lock_guard lock(mutex_);
            ++sendCalls_;
            std::vector<std::uint8_t> copy(bytes, bytes + length);
            // Clamped because `first` may not ask for more than the span holds; a message shorter
            // than the header then goes to ReadCameraHeader as it is.
            auto header = ReadCameraHeader(std::span(copy).first(std::min(copy.size(), kHeaderBytes)));
            EXPECT_TRUE(header.has_value());
            if (header) messages_.push_back({*header, std::move(copy)});
            changed_.notify_all();
            // Read after the message is stored: tests with `accept` off still wait for the message
            // they refuse.
            return accept.load();
        };
    }
    ScreenSharer::ReadyFunction Ready() {
        return [this] { return ready.load(); };
    }
    ScreenSharer::StoppedFunction Stopped() {
        return [this] {
            // Counted outside the mutex, since the counter is atomic. Tests read or poll it
            // themselves; the wake-up only makes a message wait check its condition again.
            ++stoppedCalls;
            changed_.notify_all();
        };
    }

    // The message numbered `count` (from 1) once it came; fails the test after 20 seconds.
    Message WaitForMessage(std::size_t count) {
        // `count` must be at least 1 and runs over every share of the test. On a timeout an empty
        // Message comes back, so the caller's further checks fail instead of indexing past the
        // end.
        std::unique_lock lock(mutex_);
        const bool came = changed_.wait_for(lock, 20s, [&] { return messages_.size() >= count; });
        EXPECT_TRUE(came) << "message " << count << " never came";
        return came ? messages_[count - 1] : Message{};
    }
    std::size_t Messages() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    // The first message of a picture of that size, if one came.
    std::optional<Message> FirstSized(std::uint32_t width, std::uint32_t height) {
        // Hands out a copy made under the lock: a reference could dangle once the sender thread
        // appends and the vector moves.
        std::lock_guard lock(mutex_);
        for (const Message& message : messages_) {
            if (message.header.width == width && message.header.height == height) return message;
        }
        return std::nullopt;
    }
    int SendCalls() {
        std::lock_guard lock(mutex_);
        return sendCalls_;
    }

    // Atomic because the test changes these while the sharer's threads may be reading them through
    // the functions above.
    std::atomic<bool> ready{true};
    std::atomic<bool> accept{true};
    std::atomic<int> stoppedCalls{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    int sendCalls_ = 0;
};

// Polls every 5 ms until the condition holds. The condition is tested before the deadline, so it
// is tried at least once, and one that comes true during the last sleep still counts.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ScreenSharerTest : public ::testing::Test {
protected:
    // One main display of 2560 x 1440 with id 10, unless a test sets others before it starts a
    // share.
    ScreenSharerTest() {
        backend_->SetMonitors({X11Monitor{.id = 10, .x = 0, .y = 0, .width = 2560, .height = 1440, .primary = true}});
    }
    // The selection is global to the process; without the reset, a display chosen in one test
    // would carry over to the next.
    ~ScreenSharerTest() override { g_selectedMonitor.store(0); }

    // Each start binds the same Caller, so after a restart message positions and stoppedCalls
    // continue, while frame numbers in the headers belong to the share.
    void StartShare() { sharer_->Start(caller_.Send(), caller_.Ready(), caller_.Stopped()); }

    // Pushes a picture of one colour into the newest stream.
    bool Push(std::uint32_t width, std::uint32_t height, std::uint32_t bgra) {
        // Needs a stream to have been created: with none, the subtraction wraps around to a huge
        // index.
        const std::size_t stream = backend_->Streams().size() - 1;
        return backend_->PushSample(stream, platform::MakeSolidSample(width, height, bgra));
    }
    // Pushes picture after picture until the message numbered `count` comes.
    Message PushUntilMessage(std::size_t count, std::uint32_t width = kSmallWidth, std::uint32_t height = kSmallHeight,
                             std::uint32_t bgra = 0x204060FF) {
        // One picture need not give a message in time, so another is pushed every 300 ms, for 20
        // seconds at most. If the message is already there, nothing is pushed.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (caller_.Messages() < count && std::chrono::steady_clock::now() < deadline) {
            // The number of messages so far is added to the red byte, so the colour changes from
            // message to message: 0x204060FF with none, 0x204061FF after one, 0x204062FF after
            // two.
            EXPECT_TRUE(Push(width, height, bgra + static_cast<std::uint32_t>(caller_.Messages() << 8)));
            Eventually([&] { return caller_.Messages() >= count; }, 300ms);
        }
        return caller_.WaitForMessage(count);
    }
    // Pushes pictures of the size until a message of that size comes: pictures of the size before, still on their
    // way through the encoder, may come first.
    std::optional<Message> PushUntilSized(std::uint32_t width, std::uint32_t height) {
        // Goes by size and not by message number, as it is unknown how many messages of the old
        // size are still to come. Messages are only ever appended, so the second FirstSized finds
        // the same one as the first.
        for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            EXPECT_TRUE(Push(width, height, 0x204060FF));
            if (Eventually([&] { return caller_.FirstSized(width, height).has_value(); }, 300ms)) {
                return caller_.FirstSized(width, height);
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<ScriptedScreenCaptureBackend> backend_ = std::make_shared<ScriptedScreenCaptureBackend>();
    Caller caller_;  // outlives the sharer, whose destruction waits for the sender thread
    std::unique_ptr<ScreenSharer> sharer_ = std::make_unique<ScreenSharer>(backend_, false);
};

// The width is fixed and the height follows the display's shape, rounded down to even but never
// below 2. 1440 x 900 gives 900 x 1280 / 1440 = 800; 1280 x 1025 gives 1025, cut to 1024; 4000 x 3
// gives 0.96, raised to 2.
TEST_F(ScreenSharerTest, CapturesEveryDisplay1280WideAtAnEvenHeight) {
    struct Case {
        std::uint32_t width, height, expectedHeight;
    };
    for (const Case& c : {Case{2560, 1440, 720}, Case{1440, 900, 800}, Case{1280, 1025, 1024}, Case{4000, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        backend_->SetMonitors({X11Monitor{.id = 10, .width = c.width, .height = c.height, .primary = true}});
        StartShare();
        const auto streams = backend_->Streams();
        ASSERT_FALSE(streams.empty());
        const platform::StreamConfiguration& configuration = streams.back().configuration;
        EXPECT_EQ(configuration.width, 1280u);
        EXPECT_EQ(configuration.height, c.expectedHeight);
        // 100,000 microseconds between pictures is at most ten a second.
        EXPECT_EQ(configuration.minimumFrameIntervalUs, 100'000u);
        EXPECT_EQ(configuration.queueDepth, 3u);
        EXPECT_EQ(streams.back().starts, 1);
    }
    // Every pass of the loop restarts the share, and none of those restarts counts as a stop to
    // report.
    EXPECT_EQ(caller_.stoppedCalls.load(), 0);
}

TEST_F(ScreenSharerTest, SharesTheSelectedDisplayOfTheMainFirstOrder) {
    // Listed out of order; the main display has the largest id. Shared order: 30 (main), 10, 20.
    backend_->SetMonitors({X11Monitor{.id = 20, .x = 0, .width = 800, .height = 600},
                           X11Monitor{.id = 30, .x = 800, .width = 1024, .height = 768, .primary = true},
                           X11Monitor{.id = 10, .x = 1824, .width = 640, .height = 480}});
    struct Case {
        int selected;
        std::uint32_t display;
    };
    // The main display comes first and the others follow by id, not by position or listing. An
    // index past the end takes the last display (5 gives 20), a negative one the first (-1 gives
    // 30).
    for (const Case& c : {Case{0, 30}, Case{1, 10}, Case{2, 20}, Case{5, 20}, Case{-1, 30}, Case{-7, 30}}) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected);
        g_selectedMonitor.store(c.selected);
        StartShare();
        ASSERT_FALSE(backend_->Streams().empty());
        EXPECT_EQ(backend_->Streams().back().filter.displayId, c.display);
    }
}

// Only windows whose process id equals this one's are excluded: 11 and 14. Window 12 belongs to
// another process and 13 has process id 0, so both stay in the picture. Where the capture cannot
// exclude windows, the list is empty and the stream is created all the same.
TEST_F(ScreenSharerTest, LeavesOutTheWindowsOfThisProcessWhereTheCaptureCan) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    backend_->SetOwnedWindows({{.windowId = 11, .processId = self},
                               {.windowId = 12, .processId = self + 1},
                               {.windowId = 13, .processId = 0},
                               {.windowId = 14, .processId = self}});
    StartShare();
    EXPECT_EQ(backend_->Streams().back().filter.excludedWindows, (std::vector<std::uint32_t>{11, 14}));

    backend_->SetSupportsWindowExclusion(false);
    StartShare();
    EXPECT_TRUE(backend_->Streams().back().filter.excludedWindows.empty());
}

TEST_F(ScreenSharerTest, NumbersMessagesFromOneAndForcesAKeyframeEveryTwentieth) {
    StartShare();
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t previousTime = 0;
    // Runs to 22 to show both sides of the second keyframe: message 21 is one, twenty after the
    // first, and 22 is an ordinary frame again.
    for (std::size_t number = 1; number <= 22; ++number) {
        const Message message = PushUntilMessage(number);
        SCOPED_TRACE(testing::Message() << "message " << number);
        EXPECT_EQ(message.header.tag, stream::kTagShareFrame);
        EXPECT_EQ(message.header.frameNumber, number);
        EXPECT_EQ(message.header.width, kSmallWidth);
        EXPECT_EQ(message.header.height, kSmallHeight);
        EXPECT_EQ(message.header.sender, 0);
        EXPECT_EQ(message.header.reserved, 0);
        EXPECT_EQ(message.header.payloadLength + kHeaderBytes, message.bytes.size());
        // Capture times may repeat but must not go back.
        EXPECT_GE(message.header.captureTimeUs, previousTime);
        previousTime = message.header.captureTimeUs;
        EXPECT_EQ(message.Keyframe(), number == 1 || number == 21);
    }
    // Steady-clock microseconds taken during the test.
    const auto startedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count();
    // The header's time is compared with the steady clock's own epoch, so a wall-clock time or one
    // counted from the start of the share would not do here.
    EXPECT_GE(previousTime, static_cast<std::uint64_t>(startedUs));
}

TEST_F(ScreenSharerTest, RequestedKeyframeComesNextAndIdleRequestsDoNothing) {
    // A request without a share must neither fail nor start one.
    sharer_->RequestKeyframe();
    EXPECT_FALSE(sharer_->Running());

    StartShare();
    EXPECT_TRUE(sharer_->Running());
    EXPECT_TRUE(PushUntilMessage(1).Keyframe());
    EXPECT_FALSE(PushUntilMessage(2).Keyframe());
    // The push loop ends once message 2 is in, so the request normally falls between two pictures
    // and the next one encoded has to honour it. Message 4 then shows that one request gives one
    // keyframe.
    sharer_->RequestKeyframe();
    EXPECT_TRUE(PushUntilMessage(3).Keyframe());
    EXPECT_FALSE(PushUntilMessage(4).Keyframe());
}

TEST_F(ScreenSharerTest, NothingIsSentWhileTheCallerIsNotReady) {
    caller_.ready = false;
    StartShare();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Push(kSmallWidth, kSmallHeight, 0x10203040));
        std::this_thread::sleep_for(20ms);
    }
    // Time for a wrongly sent message to turn up before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(caller_.SendCalls(), 0);
    EXPECT_TRUE(sharer_->Running());

    caller_.ready = true;
    const Message first = PushUntilMessage(1);
    // Pictures dropped while the caller was not ready use up no frame numbers, and the first one
    // sent still starts the stream with a keyframe.
    EXPECT_EQ(first.header.frameNumber, 1u);
    EXPECT_TRUE(first.Keyframe());
}

// A picture encoded but never sent is one the following frames would refer to: the next one sent stands alone.
TEST_F(ScreenSharerTest, PictureAfterAnUnsentOneIsAKeyframe) {
    // Each picture asks `ready` three times: on arrival, before encoding and before sending. The sixth answer
    // drops the second picture after it was encoded.
    std::atomic<int> readyCalls{0};
    // Answers 1 to 3 belong to the first picture and 4 to 6 to the second, so only the second is
    // lost, at its last question; the third gets 7 to 9. A change in how often the sharer asks
    // `ready` moves the drop elsewhere and this number must follow.
    sharer_->Start(caller_.Send(), [&readyCalls] { return ++readyCalls != 6; }, caller_.Stopped());
    // Pushed singly instead of through PushUntilMessage: a repeated push would use up answers and
    // shift the count.
    ASSERT_TRUE(Push(kSmallWidth, kSmallHeight, 0x204060FF));
    caller_.WaitForMessage(1);
    ASSERT_TRUE(Push(kSmallWidth, kSmallHeight, 0x80A0C0FF));
    ASSERT_TRUE(Eventually([&] { return readyCalls.load() >= 6; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(caller_.Messages(), 1u);

    ASSERT_TRUE(Push(kSmallWidth, kSmallHeight, 0x40C080FF));
    const Message next = caller_.WaitForMessage(2);
    // The unsent picture took no number: the receiver sees 1, then 2.
    EXPECT_EQ(next.header.frameNumber, 2u);
    EXPECT_TRUE(next.Keyframe());
    sharer_.reset();  // before `readyCalls` goes
}

// One refusal is final: the share ends by itself, no further message is offered, and the caller
// that refused is not told through Stopped.
TEST_F(ScreenSharerTest, RefusedSendEndsTheShareWithoutStopped) {
    caller_.accept = false;
    StartShare();
    PushUntilMessage(1);
    EXPECT_TRUE(Eventually([&] { return !sharer_->Running(); }));
    // The results are ignored, since the stream may already be gone when these pushes come.
    for (int i = 0; i < 3; ++i) Push(kSmallWidth, kSmallHeight, 0x11223344);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(caller_.SendCalls(), 1);
    EXPECT_EQ(caller_.stoppedCalls.load(), 0);
    // The sender thread ended and let the stream go.
    EXPECT_TRUE(Eventually([&] { return backend_->LiveStreams().empty(); }));
}

// An empty display list and a failed content query end alike: the same warning, one Stopped call
// and no stream created.
TEST_F(ScreenSharerTest, NoDisplayToShareWarnsAndStops) {
    struct Case {
        const char* name;
        bool contentError;
    };
    for (const Case& c : {Case{"no display", false}, Case{"no content", true}}) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the second cannot pass on the first one's warning.
        test::LogCapture log;
        ScriptedScreenCaptureBackend& backend = *backend_;
        backend.SetMonitors({});
        if (c.contentError) backend.SetContentError("not allowed");
        // The counter runs on from case to case, so each one checks for an increase of one.
        const int stoppedBefore = caller_.stoppedCalls.load();
        StartShare();
        EXPECT_TRUE(Eventually([&] { return caller_.stoppedCalls.load() == stoppedBefore + 1; }));
        EXPECT_FALSE(sharer_->Running());
        EXPECT_TRUE(log.Contains("[CALL-SHARE] No display to share: check that DISPLAY names the running X display and lets this user in."));
        EXPECT_TRUE(backend.Streams().empty());
    }
}

TEST_F(ScreenSharerTest, StreamThatCannotRunEndsTheShareWithStopped) {
    struct Case {
        const char* name;
        bool createFails;
    };
    for (const Case& c : {Case{"create fails", true}, Case{"start fails", false}}) {
        SCOPED_TRACE(c.name);
        const int stoppedBefore = caller_.stoppedCalls.load();
        if (c.createFails) {
            backend_->FailNextCreateStream("no stream");
        } else {
            // Holding back the start's completion leaves the stream created but not yet running,
            // so the failure can be delivered later by ReleaseAll.
            backend_->Hold(ScriptedScreenCaptureBackend::CompletionKind::Start, true);
        }
        StartShare();
        if (!c.createFails) {
            // A share counts as running from Start on, while its stream's start is still pending.
            EXPECT_TRUE(sharer_->Running());
            EXPECT_EQ(backend_->ReleaseAll(ScriptedScreenCaptureBackend::CompletionKind::Start, "refused"), 1u);
            backend_->Hold(ScriptedScreenCaptureBackend::CompletionKind::Start, false);
        }
        // Checked without waiting: Stopped must have run by the time StartShare, or ReleaseAll for
        // a failed start, returns.
        EXPECT_EQ(caller_.stoppedCalls.load(), stoppedBefore + 1);
        EXPECT_FALSE(sharer_->Running());
    }
}

TEST_F(ScreenSharerTest, StreamStoppingWithAnErrorWarnsAndStopsOnce) {
    test::LogCapture log;
    StartShare();
    PushUntilMessage(1);
    // The warning, the Stopped call and the end of the share are all expected before FireStopped
    // returns. Only the release of the stream is waited for.
    ASSERT_TRUE(backend_->FireStopped(0, "display gone"));
    EXPECT_TRUE(log.Contains("[CALL-SHARE] Screen capture stopped: display gone"));
    EXPECT_EQ(caller_.stoppedCalls.load(), 1);
    EXPECT_FALSE(sharer_->Running());
    EXPECT_TRUE(Eventually([&] { return backend_->LiveStreams().empty(); }));
    // The stream went with the share; a later Stop tells nobody.
    sharer_->Stop();
    EXPECT_EQ(caller_.stoppedCalls.load(), 1);
}

// The shared display takes another size during the share, and the stream made for the old one stops: the share goes
// on with a stream made for the new size, without telling anyone of a failure.
TEST_F(ScreenSharerTest, DisplayResizedDuringTheShareIsCapturedAnew) {
    test::LogCapture log;
    StartShare();
    PushUntilMessage(1);
    // Changed before the stream is stopped, so that the sharer finds the new size when it looks at
    // the display again.
    backend_->SetMonitors({X11Monitor{.id = 10, .x = 0, .y = 0, .width = 1440, .height = 900, .primary = true}});
    // The content comes later on a thread of the backend's, as a real backend's does.
    backend_->Hold(ScriptedScreenCaptureBackend::CompletionKind::Content, true);
    ASSERT_TRUE(backend_->FireStopped(0, "Cannot read the monitor's pixels"));
    // The count of 1 shows that the sharer asked for the content exactly once after the stop; the
    // new stream is created only when that answer arrives.
    EXPECT_EQ(backend_->ReleaseAll(ScriptedScreenCaptureBackend::CompletionKind::Content), 1u);
    ASSERT_EQ(backend_->Streams().size(), 2u);
    EXPECT_EQ(backend_->Streams()[1].filter.displayId, 10u);
    EXPECT_EQ(backend_->Streams()[1].configuration.width, 1280u);
    // 900 x 1280 / 1440 = 800, the same rule as for a first stream.
    EXPECT_EQ(backend_->Streams()[1].configuration.height, 800u);
    EXPECT_EQ(backend_->Streams()[1].starts, 1);
    EXPECT_EQ(backend_->LiveStreams(), std::vector<std::size_t>{1});
    EXPECT_TRUE(sharer_->Running());
    EXPECT_TRUE(PushUntilSized(1280, 800).has_value()) << "no picture of the new size was sent";
    EXPECT_EQ(caller_.stoppedCalls.load(), 0);
    EXPECT_FALSE(log.Contains("[CALL-SHARE] Screen capture stopped"));

    // A stream that stops while the display keeps its size ends the share as before.
    ASSERT_TRUE(backend_->FireStopped(1, "Cannot read the monitor's pixels"));
    EXPECT_EQ(caller_.stoppedCalls.load(), 1);
    EXPECT_FALSE(sharer_->Running());
}

// Stopping and restarting are the caller's own doing, so neither calls Stopped. A restart stops
// the old stream once, but its release may come a little later and is waited for.
TEST_F(ScreenSharerTest, StopAndRestartEndTheShareInProgressQuietly) {
    sharer_->Stop();  // idle: nothing happens
    StartShare();
    PushUntilMessage(1);

    StartShare();  // stops the first share
    ASSERT_EQ(backend_->Streams().size(), 2u);
    EXPECT_EQ(backend_->Streams()[0].stops, 1);
    EXPECT_TRUE(Eventually([&] { return backend_->LiveStreams() == std::vector<std::size_t>{1}; }));
    EXPECT_TRUE(sharer_->Running());
    // The new share numbers its messages afresh.
    const Message first = PushUntilMessage(2);
    EXPECT_EQ(first.header.frameNumber, 1u);
    EXPECT_TRUE(first.Keyframe());

    sharer_->Stop();
    EXPECT_FALSE(sharer_->Running());
    EXPECT_EQ(backend_->Streams()[1].stops, 1);
    EXPECT_TRUE(Eventually([&] { return backend_->LiveStreams().empty(); }));
    EXPECT_EQ(caller_.stoppedCalls.load(), 0);
}

// A display resized during a share: the encoder reopens at the new size and the receiver can start decoding again
// from the very next message.
TEST_F(ScreenSharerTest, NewPictureSizeReopensTheEncoderWithAKeyframe) {
    StartShare();
    PushUntilMessage(1);
    PushUntilMessage(2);
    constexpr std::uint32_t kWidth = 640;
    constexpr std::uint32_t kHeight = 400;
    // Solid blue-green-red 0x30, 0x90, 0xE0.
    const Message resized = PushUntilMessage(3, kWidth, kHeight, 0x3090E0FF - (2u << 8));
    EXPECT_EQ(resized.header.width, kWidth);
    EXPECT_EQ(resized.header.height, kHeight);
    ASSERT_TRUE(resized.Keyframe());

    // A decoder that has seen none of the earlier messages: it can only show the picture if this
    // message stands alone.
    codec::Vp8VideoDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight, 1));
    std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 4);
    ASSERT_TRUE(decoder.DecodeToRgba(resized.bytes.data() + kHeaderBytes, resized.header.payloadLength,
                                     picture.data(), kWidth * 4, kWidth, kHeight));
    // Four bytes a pixel: row 200, column 320 gives (200 x 640 + 320) x 4 = 513,280. The bytes
    // there are checked as blue, green, red.
    const std::uint8_t* middle = &picture[(std::size_t{kHeight / 2} * kWidth + kWidth / 2) * 4];
    // Lossy encoding shifts the values a little, hence the margin of 8.
    EXPECT_NEAR(middle[0], 0x30, 8);
    EXPECT_NEAR(middle[1], 0x90, 8);
    EXPECT_NEAR(middle[2], 0xE0, 8);
    // The new size forces one keyframe; the next picture of that size refers back to it.
    EXPECT_FALSE(PushUntilMessage(4, kWidth, kHeight).Keyframe());
}

}  // namespace
}  // namespace vorlyn::share
