/*
 * Drives a Source against a scripted capture backend and checks which streams it opens, which
 * frames it passes on and how it recovers from failures. The fixture mostly replaces the timer
 * with explicit Tick calls and the clock with clockUs_, so polls and frame intervals are counted,
 * not waited for. A sample goes in through Push, crosses the source queue and comes back through
 * the callback into frames_. Select, Current and Invalidate act on a snapshot outside the fixture,
 * so tests compare generations with an earlier value, not a fixed number.
 */
#include "host/capture/source/display_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/camera/camera_windows.h"
#include "host/capture/source/display_snapshot.h"
#include "platform/main_queue.h"
#include "platform/testing/scripted_screen_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::macdisplay {
namespace {

using platform::CaptureSample;
using platform::FrameStatus;
using platform::PixelRect;
using platform::ScriptedScreenCaptureBackend;
using Kind = ScriptedScreenCaptureBackend::CompletionKind;

// The constants have blue in the highest byte, while in a pixel row blue is at offset 0 and red at
// offset 2. Tests tell the two colours apart at offset 2, which holds 0xFF for red and 0x00 for
// blue.
constexpr uint32_t kRed = 0x0000FFFF;   // blue, green, red, alpha
constexpr uint32_t kBlue = 0xFF0000FF;

struct Frame {
    platform::PixelBufferRef buffer;
    uint64_t generation = 0;
    uint64_t timestampUs = 0;
    std::vector<PixelRect> dirty;
};

// The main display (primary) is listed second on purpose.
const std::vector<platform::X11Monitor> kTwoDisplays = {
    {.id = 10, .x = 1280, .y = 0, .width = 1280, .height = 720},
    {.id = 20, .x = 0, .y = 0, .width = 1280, .height = 720, .primary = true},
};

// Members are public so that the failure tables' lambdas can drive the fixture.
class DisplaySourceTest : public testing::Test {
public:
    void SetUp() override {
        backend_->SetMonitors(kTwoDisplays);
        MakeSource();
    }

    // The source goes first, so that running the main queue afterwards also clears what it may
    // have posted there. The panel number lives outside the fixture and would otherwise carry over
    // to the next test.
    void TearDown() override {
        source_.reset();
        platform::MainQueue::Instance().RunPending();
        remotecamera::SetPanelWindowNumber(0);
    }

    // Builds a source without starting it, so a test can arrange holds and errors first. Assigning
    // to source_ constructs the new source before the old one is destroyed; a test that must not
    // have both resets source_ beforehand.
    void MakeSource(std::chrono::milliseconds tickInterval = std::chrono::milliseconds{16}) {
        source_ = std::make_unique<Source>(
            [this](const platform::PixelBufferRef& buffer, uint64_t generation, uint64_t timestampUs,
                   const std::vector<PixelRect>& dirty) {
                std::lock_guard lock(mutex_);
                frames_.push_back({buffer, generation, timestampUs, dirty});
                framesChanged_.notify_all();
            },
            backend_,
            SourceOptions{
                .automaticTimer = false, .tickInterval = tickInterval, .clockUs = [this] { return clockUs_.load(); }});
    }

    void Start() {
        source_->Start();
        Settle();  // the shareable content arrives and the streams open
    }

    // Completions hop back to the source queue up to three times in a row (content, filter update, end result).
    void Settle() {
        // One flush for the work already queued and one for each of the three hops. With fewer, a
        // test could look while a completion is still waiting.
        for (int i = 0; i < 4; ++i) source_->Flush();
    }

    // Thirty ticks of the timer hold exactly one poll.
    void Poll() {
        // At the default interval this stands for 30 x 16 = 480 ms. With kDisplayPollInterval each
        // tick polls, so such a test calls Tick itself.
        for (int i = 0; i < 30; ++i) source_->Tick();
        Settle();
    }

    void Push(std::size_t stream, CaptureSample sample) {
        ASSERT_TRUE(backend_->PushSample(stream, std::move(sample)));
        Settle();
    }

    // The one live stream capturing `display`.
    std::optional<std::size_t> StreamOf(uint32_t display) const {
        // Streams() also keeps the records of stopped streams, so the search goes through the live
        // indices. The index returned is the one PushSample and FireStopped take; nullopt means
        // the display is not being captured.
        const auto records = backend_->Streams();
        for (std::size_t index : backend_->LiveStreams()) {
            if (records[index].filter.displayId == display) return index;
        }
        return std::nullopt;
    }

    std::vector<Frame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    test::ScopedHome home_;
    test::LogCapture log_;
    std::shared_ptr<ScriptedScreenCaptureBackend> backend_ = std::make_shared<ScriptedScreenCaptureBackend>();
    std::atomic<uint64_t> clockUs_ = 5'000'000;
    std::mutex mutex_;
    std::condition_variable framesChanged_;
    std::vector<Frame> frames_;
    // Declared last so that it is destroyed first: its callback and clock use the members above.
    std::unique_ptr<Source> source_;
};

TEST_F(DisplaySourceTest, StartPlansTheMainDisplayFirstAndPublishesAFreshGeneration) {
    const uint64_t before = Current().generation;
    Start();
    const Snapshot snapshot = Current();
    EXPECT_GT(snapshot.generation, before);
    // Selection 0 is the main display, id 20, although it is second in the list. The count covers
    // both displays, but only the selected one gets a placement.
    EXPECT_EQ(snapshot.selection, 0);
    EXPECT_EQ(snapshot.count, 2u);
    EXPECT_EQ(snapshot.reason, kReasonPlanned);
    EXPECT_FALSE(snapshot.ready);
    ASSERT_EQ(snapshot.placements.size(), 1u);
    EXPECT_EQ(snapshot.placements[0].display, 20u);

    ASSERT_EQ(backend_->LiveStreams().size(), 1u);
    const auto stream = backend_->Streams()[backend_->LiveStreams()[0]];
    EXPECT_EQ(stream.filter, (platform::ContentFilter{20, {}}));
    // A single display is asked for at 60 frames a second: 1'000'000 / 60 rounds to 16'667
    // microseconds.
    EXPECT_EQ(stream.configuration, (platform::StreamConfiguration{1280, 720, 16'667, 5}));
    EXPECT_EQ(stream.starts, 1);
    EXPECT_TRUE(log_.Contains("[MONITORS] selection=0 count=2 canvas=1280x720 generation=" +
                              std::to_string(snapshot.generation) + " reason=0"));
}

TEST_F(DisplaySourceTest, PassesASingleDisplaysFramesOnWithTheirDamage) {
    Start();
    const auto stream = StreamOf(20);
    ASSERT_TRUE(stream);
    struct Case {
        const char* name;
        std::optional<std::vector<PixelRect>> reported;
        std::vector<PixelRect> expected;
    };
    // An absent list makes the whole frame dirty, an empty one none of it. In the last row {1270,
    // 700, 64, 64} is cut to 1280 - 1270 = 10 by 720 - 700 = 20, {-5, -5, 10, 10} loses five
    // pixels at the left and top, and {2000, 0, 5, 5} lies outside and vanishes.
    const Case cases[] = {
        {"unknown: the whole frame", std::nullopt, {{0, 0, 1280, 720}}},
        {"nothing changed", std::vector<PixelRect>{}, {}},
        {"listed, clipped to the frame",
         std::vector<PixelRect>{{10, 20, 30, 40}, {1270, 700, 64, 64}, {-5, -5, 10, 10}, {2000, 0, 5, 5}},
         {{10, 20, 30, 40}, {1270, 700, 10, 20}, {0, 0, 5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames 1 ms apart are still all passed on, so the 33 ms spacing of composites does not
        // apply to a single display.
        clockUs_ += 1000;
        CaptureSample sample = platform::MakeSolidSample(1280, 720, kRed, c.reported);
        const platform::PixelBuffer* pixels = sample.buffer.get();
        const std::size_t before = Frames().size();
        Push(*stream, std::move(sample));
        const auto frames = Frames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back().buffer.get(), pixels) << "a single display's frame is passed on, not copied";
        EXPECT_EQ(frames.back().generation, Current().generation);
        EXPECT_EQ(frames.back().timestampUs, clockUs_.load());
        EXPECT_EQ(frames.back().dirty, c.expected);
    }
}

TEST_F(DisplaySourceTest, KeepsTheLastCompleteFrameAndResendsItOnRequest) {
    Start();
    const auto stream = StreamOf(20);
    ASSERT_TRUE(stream);
    Push(*stream, platform::MakeSolidSample(1280, 720, kRed, std::vector<PixelRect>{{0, 0, 8, 8}}));
    const platform::PixelBufferRef kept = Frames().back().buffer;

    for (FrameStatus status : {FrameStatus::Idle, FrameStatus::Blank, FrameStatus::Suspended, FrameStatus::Started,
                               FrameStatus::Stopped}) {
        CaptureSample sample = platform::MakeSolidSample(1280, 720, kBlue);
        sample.status = status;
        Push(*stream, std::move(sample));
    }
    Push(*stream, platform::MakeSolidSample(640, 360, kBlue));  // a mode change in progress
    EXPECT_EQ(Frames().size(), 1u);

    // The resend marks the whole frame dirty, although the kept frame arrived with only {0, 0, 8,
    // 8}, so it stands without any earlier frame.
    source_->RequestFrame();
    Settle();
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].buffer, kept);
    EXPECT_EQ(frames[1].dirty, (std::vector<PixelRect>{{0, 0, 1280, 720}}));
}

TEST_F(DisplaySourceTest, ComposesAllDisplaysOnceEachDeliveredAtMostThirtyTimesASecond) {
    Start();
    Select(kSelectAll);
    // A running source acts on Select at its next poll, so both streams exist only after this.
    Poll();
    ASSERT_EQ(Current().selection, kSelectAll);
    const auto main = StreamOf(20);
    const auto second = StreamOf(10);
    ASSERT_TRUE(main && second);
    EXPECT_EQ(backend_->Streams()[*main].configuration.minimumFrameIntervalUs, 33'333u);

    Push(*main, platform::MakeSolidSample(1280, 720, kRed));
    source_->Tick();
    EXPECT_TRUE(Frames().empty()) << "the second display has not delivered yet";

    // This sample reports no change, yet it completes the set, and the first composite goes out
    // with the whole canvas dirty.
    Push(*second, platform::MakeSolidSample(1280, 720, kBlue, std::vector<PixelRect>{}));
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    const platform::PixelBuffer& canvas = *frames[0].buffer;
    ASSERT_EQ(canvas.width, 2560u);
    ASSERT_EQ(canvas.height, 720u);
    EXPECT_EQ(frames[0].dirty, (std::vector<PixelRect>{{0, 0, 2560, 720}}));
    // At four bytes a pixel, column 1279 is the last of the main display and column 1280 the first
    // of the second, so these reads sit on both sides of the seam.
    EXPECT_EQ(canvas.Row(719)[1279 * 4 + 2], 0xFF) << "main display (red) on the left";
    EXPECT_EQ(canvas.Row(0)[1280 * 4 + 0], 0xFF) << "second display (blue) on the right";
    EXPECT_EQ(canvas.Row(0)[1280 * 4 + 2], 0x00);

    Push(*main, platform::MakeSolidSample(1280, 720, kBlue));
    // One microsecond short of the 33'333 interval, so this tick holds the new frame back. Adding
    // 1 reaches the limit exactly and the next tick emits it.
    clockUs_ += 33'332;
    source_->Tick();
    EXPECT_EQ(Frames().size(), 1u);
    clockUs_ += 1;
    source_->Tick();
    frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].buffer->Row(0)[2], 0x00) << "the newer frame of the main display";
    source_->Tick();
    EXPECT_EQ(Frames().size(), 2u) << "nothing new to emit";
}

TEST_F(DisplaySourceTest, WithAPollOnlyTickEveryTickPollsAndAHeldBackCompositeFollowsOnItsOwn) {
    source_.reset();
    MakeSource(kDisplayPollInterval);
    Start();
    Select(kSelectAll);
    source_->Tick();
    Settle();
    ASSERT_EQ(Current().selection, kSelectAll) << "one tick is one poll";
    const auto main = StreamOf(20);
    const auto second = StreamOf(10);
    ASSERT_TRUE(main && second);
    Push(*main, platform::MakeSolidSample(1280, 720, kRed));
    Push(*second, platform::MakeSolidSample(1280, 720, kBlue));
    ASSERT_EQ(Frames().size(), 1u);

    Push(*main, platform::MakeSolidSample(1280, 720, kBlue));
    EXPECT_EQ(Frames().size(), 1u) << "a composite within 33 ms of the last";
    // The test clock passes the interval but no Tick follows, so the composite has to come from
    // the source's own wake-up, which the block below awaits in real time.
    clockUs_ += 33'333;
    {
        std::unique_lock lock(mutex_);
        // The predicate also covers a frame that arrived before the wait. It reads frames_
        // directly because Frames() would lock mutex_ a second time, and the block ends before
        // Frames() is called.
        framesChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return frames_.size() >= 2; });
    }
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u) << "the held-back composite never followed without a tick";
    EXPECT_EQ(frames[1].buffer->Row(0)[2], 0x00) << "the newer frame of the main display";
}

TEST_F(DisplaySourceTest, UnpluggingTheSelectedDisplayStopsCaptureUntilANewRequest) {
    Start();
    // Only display 10 is left. The source goes to kSelectNone instead of moving on to the display
    // that remains.
    backend_->SetMonitors({kTwoDisplays[0]});
    Poll();
    EXPECT_EQ(Current().selection, kSelectNone);
    EXPECT_EQ(Current().reason, kReasonDisplayMissing);
    EXPECT_TRUE(backend_->LiveStreams().empty());

    backend_->SetMonitors(kTwoDisplays);
    Poll();
    EXPECT_EQ(Current().selection, kSelectNone) << "a lost selection stays lost";
    EXPECT_TRUE(backend_->LiveStreams().empty());

    Select(1);
    Poll();
    EXPECT_EQ(Current().selection, 1);
    EXPECT_TRUE(StreamOf(10));
}

TEST_F(DisplaySourceTest, AnUnreadableDisplayListKeepsTheSelectionAndTheStreams) {
    Start();
    const uint64_t generation = Current().generation;
    // A list that could not be read is not the same as a list without the selected display. The
    // unchanged generation shows that nothing was replanned.
    backend_->SetDisplayList(std::nullopt);
    Poll();
    EXPECT_EQ(Current().selection, 0);
    EXPECT_EQ(Current().generation, generation);
    EXPECT_TRUE(StreamOf(20)) << "the main display keeps its stream";

    backend_->SetMonitors(kTwoDisplays);
    Poll();
    EXPECT_EQ(Current().selection, 0) << "the selection survives the failed read";
    EXPECT_TRUE(StreamOf(20)) << "the main display keeps its stream";
}

TEST_F(DisplaySourceTest, LosingThePermissionRetiresTheStreams) {
    Start();
    const uint64_t planned = Current().generation;
    backend_->SetCaptureAllowed(false);
    Poll();
    EXPECT_TRUE(backend_->LiveStreams().empty());
    EXPECT_NE(Current().generation, planned);
    EXPECT_FALSE(source_->RefreshFilter([] { FAIL() << "no refresh without permission"; }));

    backend_->SetCaptureAllowed(true);
    Poll();
    EXPECT_TRUE(StreamOf(20));
}

// Each failure leaves capture off (or the snapshot stale) and the next poll opens everything again.
TEST_F(DisplaySourceTest, RecoversFromEveryFailureAtTheNextPoll) {
    // Each fail calls Start itself, because some failures must be armed before it and one needs a
    // running stream. A null logLine skips the log check. The rows share the backend, and the last
    // leaves panel number 55 and its window set, so a row added after it would begin with both.
    struct Case {
        const char* name;
        std::function<void(DisplaySourceTest&)> fail;
        const char* logLine;
    };
    const Case cases[] = {
        {"content cannot be read",
         [](DisplaySourceTest& t) {
             t.backend_->SetContentError("nope");
             t.Start();
             t.backend_->SetContentError(std::nullopt);
         },
         "[MONITORS] Cannot enumerate approved displays"},
        {"stream cannot be made",
         [](DisplaySourceTest& t) {
             t.backend_->FailNextCreateStream("nope");
             t.Start();
         },
         nullptr},
        {"stream refuses to start",
         [](DisplaySourceTest& t) {
             // Holding the completion lets the stream be made and wait; releasing it with an error
             // then makes the start fail.
             t.backend_->Hold(Kind::Start, true);
             t.Start();
             t.backend_->Hold(Kind::Start, false);
             t.backend_->ReleaseAll(Kind::Start, "refused");
             t.Settle();
         },
         nullptr},
        {"stream stopped by the system",
         [](DisplaySourceTest& t) {
             t.Start();
             ASSERT_TRUE(t.backend_->FireStopped(*t.StreamOf(20), "display asleep"));
             t.Settle();
         },
         "[MONITORS] Capture stopped: display asleep"},
        {"camera panel not listed yet",
         [](DisplaySourceTest& t) {
             // The panel has a number but is not in the window list, so it cannot be excluded and
             // no stream opens. SetWindows lists it for the recovery poll.
             remotecamera::SetPanelWindowNumber(55);
             t.Start();
             EXPECT_TRUE(t.backend_->LiveStreams().empty()) << "no stream may show the camera panel";
             t.backend_->SetWindows({55});
         },
         "[CAPTURE] Camera panel pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSource();
        c.fail(*this);
        if (c.logLine) {
            EXPECT_TRUE(log_.Contains(c.logLine));
        }
        // Indices count every stream made so far, so a live index at or above this count proves
        // that recovery opened a new stream.
        const std::size_t madeBeforeRecovery = backend_->Streams().size();
        const Snapshot failed = Current();
        Poll();
        const Snapshot reopened = Current();
        EXPECT_GT(reopened.generation, failed.generation);
        ASSERT_EQ(backend_->LiveStreams().size(), 1u);
        EXPECT_GE(backend_->LiveStreams()[0], madeBeforeRecovery);
        source_->Stop();
    }
}

TEST_F(DisplaySourceTest, IgnoresCompletionsIssuedBeforeAReplanOrStop) {
    backend_->Hold(Kind::Content, true);
    Start();
    // The query from Start is still held; this makes the next poll issue a second one that
    // outdates it.
    source_->Reconfigure();
    Poll();
    const auto pending = backend_->Pending();
    ASSERT_EQ(pending.size(), 2u);
    // The newer answer first, then the stale one.
    ASSERT_TRUE(backend_->Release(pending[1].id));
    // The newer answer has opened the one stream. Accepting this stale one too would show up as a
    // second record in Streams().
    ASSERT_TRUE(backend_->Release(pending[0].id));
    Settle();
    EXPECT_EQ(backend_->Streams().size(), 1u);

    Poll();  // nothing changed: no query
    EXPECT_TRUE(backend_->Pending().empty());
    source_->Reconfigure();
    Poll();
    ASSERT_EQ(backend_->Pending().size(), 1u);
    source_->Stop();
    backend_->ReleaseAll(Kind::Content);
    EXPECT_EQ(backend_->Streams().size(), 1u);
    EXPECT_TRUE(backend_->LiveStreams().empty());
}

TEST_F(DisplaySourceTest, NoCallbackAfterStopOrDestruction) {
    Start();
    const auto stream = StreamOf(20);
    ASSERT_TRUE(stream);
    Push(*stream, platform::MakeSolidSample(1280, 720, kRed));
    ASSERT_EQ(Frames().size(), 1u);
    const uint64_t stopped = Current().generation;

    source_->Stop();
    EXPECT_GT(Current().generation, stopped) << "the snapshot goes stale";
    EXPECT_FALSE(backend_->PushSample(*stream, platform::MakeSolidSample(1280, 720, kRed)));
    source_->RequestFrame();
    source_->Tick();
    source_->Start();  // a stopped source has no callback left
    Settle();
    // The restarted source has a live stream again, so the backend accepts the sample below and
    // the unchanged frame count really shows that the callback is gone.
    ASSERT_TRUE(StreamOf(20));
    Push(*StreamOf(20), platform::MakeSolidSample(1280, 720, kRed));
    EXPECT_EQ(Frames().size(), 1u);

    backend_->Hold(Kind::Content, true);
    source_->Reconfigure();
    Poll();
    // The held query outlives the source. Its completion still runs, as the count of 1 shows, and
    // must not touch the destroyed source or open a stream.
    source_.reset();
    EXPECT_EQ(backend_->ReleaseAll(Kind::Content), 1u);
    EXPECT_TRUE(backend_->LiveStreams().empty());
}

TEST_F(DisplaySourceTest, ItsOwnTimerFollowsDisplayChanges) {
    source_ = std::make_unique<Source>([](auto&&...) {}, backend_);
    source_->Start();
    // No Settle is needed, as the plan is published before Start returns.
    ASSERT_EQ(Current().placements.size(), 1u);
    backend_->SetMonitors({{.id = 20, .width = 1024, .height = 768, .primary = true}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Current().width != 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Current().width, 1024u) << "the poll runs about every half second";
}

class RefreshFilterTest : public DisplaySourceTest {
protected:
    void SetUp() override {
        DisplaySourceTest::SetUp();
        Start();
        Select(kSelectAll);
        Poll();
        ASSERT_EQ(backend_->LiveStreams().size(), 2u);
    }

    // Refreshes and runs the main queue; true when `done` ran.
    bool Refresh() {
        auto ran = std::make_shared<std::atomic<int>>(0);
        EXPECT_TRUE(source_->RefreshFilter([ran] { ++*ran; }));
        // Settle comes first because the updates finish on the source queue and only then is done
        // handed to the main queue. Running the main queue earlier would miss it.
        Settle();
        platform::MainQueue::Instance().RunPending();
        EXPECT_LE(ran->load(), 1);
        return *ran == 1;
    }

    std::vector<std::vector<uint32_t>> Filters() const {
        std::vector<std::vector<uint32_t>> excluded;
        const auto records = backend_->Streams();
        for (std::size_t index : backend_->LiveStreams()) excluded.push_back(records[index].filter.excludedWindows);
        return excluded;
    }
};

TEST_F(RefreshFilterTest, AppliesTheNewFilterToEveryStreamThenCallsDone) {
    remotecamera::SetPanelWindowNumber(55);
    backend_->SetWindows({55});
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Filters(), (std::vector<std::vector<uint32_t>>{{55}, {55}}));
}

TEST_F(RefreshFilterTest, CameraPanelNotListedYetKeepsTheOldFilter) {
    remotecamera::SetPanelWindowNumber(55);
    // Refresh also expects RefreshFilter to return true, so a pending panel is an accepted request
    // whose callback does not run.
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(Filters(), (std::vector<std::vector<uint32_t>>{{}, {}}));
    for (std::size_t index : backend_->LiveStreams()) EXPECT_TRUE(backend_->Streams()[index].filterRequests.empty());
    EXPECT_TRUE(log_.Contains("[CAPTURE] Camera panel pending"));
}

TEST_F(RefreshFilterTest, DoneNeverRunsWhenAnUpdateFailsOrTheSnapshotMovedOn) {
    // Each row acts while both updates are held, so its event falls between the request and the
    // completions.
    struct Case {
        const char* name;
        std::function<void(DisplaySourceTest&)> beforeRelease;
        std::optional<std::string> secondStreamError;
    };
    const Case cases[] = {
        {"one stream refuses", [](DisplaySourceTest&) {}, "refused"},
        {"snapshot invalidated meanwhile", [](DisplaySourceTest&) { Invalidate(); }, std::nullopt},
        {"source stopped meanwhile", [](DisplaySourceTest& t) { t.source_->Stop(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();  // after a stop
        Poll();
        backend_->Hold(Kind::FilterUpdate, true);
        auto ran = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(source_->RefreshFilter([ran] { ++*ran; }));
        Settle();
        const auto pending = backend_->Pending();
        ASSERT_EQ(pending.size(), 2u);
        c.beforeRelease(*this);
        // The first update is released without an error in each row; one success must not run
        // done.
        backend_->Release(pending[0].id);
        backend_->Release(pending[1].id, c.secondStreamError);
        Settle();
        // Without this the count would stay 0 even if done had been queued.
        platform::MainQueue::Instance().RunPending();
        EXPECT_EQ(*ran, 0);
        backend_->Hold(Kind::FilterUpdate, false);
    }
}

}  // namespace
}  // namespace vorlyn::macdisplay
