#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_damage.h"
#include "platform/x11/x11_displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::platform {

std::ostream& operator<<(std::ostream& out, const PixelRect& r) {
    return out << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}

namespace {

using namespace std::chrono_literals;


constexpr auto kWait = 5s;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

struct Bgra {
    std::uint8_t b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgra& p) {
    return out << "bgra(" << int{p.b} << "," << int{p.g} << "," << int{p.r} << "," << int{p.a} << ")";
}

// A pattern where neighbouring pixels and channels differ, so shifts and channel swaps show.
Bgra PatternPixel(int x, int y) {
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>((y * 3) ^ x),
            static_cast<std::uint8_t>(x + y * 5 + 11), 0xFF};
}

Bgra PixelAt(const PixelBuffer& buffer, int x, int y) {
    const std::uint8_t* p = buffer.Row(static_cast<std::uint32_t>(y)) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

ContentFilter FilterFor(std::uint32_t displayId) {
    ContentFilter filter;
    filter.displayId = displayId;
    return filter;
}

bool Covers(const std::vector<PixelRect>& rects, const PixelRect& area) {
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const bool inside = std::ranges::any_of(rects, [&](const PixelRect& r) {
                return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            });
            if (!inside) return false;
        }
    }
    return true;
}

// Collects what a stream's handlers receive, on whichever thread they run.
class StreamRecorder {
public:
    StreamHandlers Handlers() {
        return {.sample =
                    [this](CaptureSample sample) {
                        std::lock_guard lock(mutex_);
                        samples_.push_back(std::move(sample));
                        arrivals_.push_back(std::chrono::steady_clock::now());
                        changed_.notify_all();
                    },
                .stopped =
                    [this](std::string error) {
                        std::lock_guard lock(mutex_);
                        stopped_.push_back(std::move(error));
                        changed_.notify_all();
                    }};
    }

    // The sample after the first `seen` ones; empty when none came in time.
    std::optional<CaptureSample> WaitForSample(std::size_t seen) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [&] { return samples_.size() > seen; })) return std::nullopt;
        return samples_[seen];
    }

    std::optional<std::string> WaitForStop() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [&] { return !stopped_.empty(); })) return std::nullopt;
        return stopped_.front();
    }

    std::size_t SampleCount() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

    void DropSamples() {
        std::lock_guard lock(mutex_);
        samples_.clear();
        arrivals_.clear();
    }

    std::chrono::steady_clock::duration Between(std::size_t earlier, std::size_t later) {
        std::lock_guard lock(mutex_);
        return arrivals_.at(later) - arrivals_.at(earlier);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CaptureSample> samples_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::vector<std::string> stopped_;
};

struct CompletionResult {
    std::optional<std::string> error;
    bool onCallingThread = false;
};

// Issues an asynchronous call and waits for its completion; empty when it never came.
std::optional<CompletionResult> Await(const std::function<void(CaptureCompletion)>& call) {
    auto promise = std::make_shared<std::promise<CompletionResult>>();
    std::future<CompletionResult> future = promise->get_future();
    const std::thread::id caller = std::this_thread::get_id();
    call([promise, caller](std::optional<std::string> error) {
        promise->set_value({std::move(error), std::this_thread::get_id() == caller});
    });
    if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Each test gets its own server with DISPLAY pointing at it, and a connection of its own to draw with.
class X11ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skipReason;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 260,
                                             skipReason);
        if (!screen_) GTEST_SKIP() << skipReason;
        backend_ = MakeX11ScreenCaptureBackend();
    }

    Display* connection() const { return screen_->connection(); }
    Window root() const { return screen_->root(); }

    std::uint32_t AddMonitor(const char* name, int x, int y, int width, int height) {
        return screen_->AddMonitor(name, x, y, width, height);
    }

    std::uint32_t MainDisplay() {
        const std::optional<X11DisplayList> list = ListDisplays();
        return list ? list->mainDisplay : 0;
    }

    // Puts the pattern on the root window with its top-left pixel at (left, top) in root coordinates.
    void DrawPattern(int left, int top, int width, int height) {
        std::vector<char> pixels(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Bgra p = PatternPixel(x, y);
                char* out = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                out[0] = static_cast<char>(p.b);
                out[1] = static_cast<char>(p.g);
                out[2] = static_cast<char>(p.r);
                out[3] = 0;
            }
        }
        screen_->PutBgra(left, top, width, height, reinterpret_cast<const std::uint8_t*>(pixels.data()));
    }

    void FillRect(const PixelRect& rect, std::uint32_t rgb) {
        screen_->FillRect(rect.x, rect.y, rect.width, rect.height, rgb);
    }

    std::unique_ptr<CaptureStream> StartStream(std::uint32_t displayId, StreamConfiguration configuration = {}) {
        std::string error;
        std::unique_ptr<CaptureStream> stream =
            backend_->CreateStream(FilterFor(displayId), configuration, recorder_.Handlers(), error);
        EXPECT_NE(stream, nullptr) << error;
        if (!stream) return nullptr;
        const std::optional<CompletionResult> started = Await([&](CaptureCompletion done) { stream->Start(done); });
        EXPECT_TRUE(started.has_value()) << "Start never completed";
        if (!started) return nullptr;
        EXPECT_EQ(started->error, std::nullopt);
        EXPECT_FALSE(started->onCallingThread);
        return stream;
    }

    std::unique_ptr<test::X11TestScreen> screen_;
    std::shared_ptr<ScreenCaptureBackend> backend_;
    StreamRecorder recorder_;
};

void ExpectPattern(const PixelBuffer& buffer, int left, int top, int width, int height) {
    int mismatches = 0;
    for (int y = 0; y < height && mismatches < 5; ++y) {
        for (int x = 0; x < width && mismatches < 5; ++x) {
            const Bgra expected = PatternPixel(x, y);
            const Bgra actual = PixelAt(buffer, left + x, top + y);
            if (actual != expected) {
                ++mismatches;
                ADD_FAILURE() << "pattern pixel " << x << "," << y << ": " << actual << " != " << expected;
            }
        }
    }
}

TEST_F(X11ScreenCaptureTest, CapturesPixelsExactlyThenReportsWhatChanged) {
    DrawPattern(100, 50, 300, 200);
    const std::unique_ptr<CaptureStream> stream = StartStream(MainDisplay());
    ASSERT_NE(stream, nullptr);

    const std::optional<CaptureSample> first = recorder_.WaitForSample(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, FrameStatus::Complete);
    EXPECT_FALSE(first->dirtyRects.has_value()) << "the first sample is a whole frame";
    ASSERT_NE(first->buffer, nullptr);
    ASSERT_EQ(first->buffer->width, static_cast<std::uint32_t>(kScreenWidth));
    ASSERT_EQ(first->buffer->height, static_cast<std::uint32_t>(kScreenHeight));
    ExpectPattern(*first->buffer, 100, 50, 300, 200);
    EXPECT_EQ(PixelAt(*first->buffer, 0, 0), (Bgra{0, 0, 0, 0xFF})) << "untouched screen is opaque black";

    const PixelRect changed{.x = 500, .y = 300, .width = 40, .height = 30};
    FillRect(changed, 0x123456);
    const std::optional<CaptureSample> next = recorder_.WaitForSample(1);
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->dirtyRects.has_value());
    EXPECT_TRUE(Covers(*next->dirtyRects, changed)) << ::testing::PrintToString(*next->dirtyRects);
    EXPECT_EQ(PixelAt(*next->buffer, 500, 300), (Bgra{0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(PixelAt(*next->buffer, 539, 329), (Bgra{0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(PixelAt(*next->buffer, 540, 330), (Bgra{0, 0, 0, 0xFF}));
    ExpectPattern(*next->buffer, 100, 50, 300, 200);
}

TEST_F(X11ScreenCaptureTest, SecondMonitorStreamSeesOnlyItsOwnRegion) {
    AddMonitor("LEFT", 0, 0, 640, kScreenHeight);
    const std::uint32_t right = AddMonitor("RIGHT", 640, 0, 640, kScreenHeight);
    DrawPattern(700, 100, 120, 80);
    const std::unique_ptr<CaptureStream> stream = StartStream(right);
    ASSERT_NE(stream, nullptr);

    const std::optional<CaptureSample> first = recorder_.WaitForSample(0);
    ASSERT_TRUE(first.has_value() && first->buffer);
    ASSERT_EQ(first->buffer->width, 640u);
    ASSERT_EQ(first->buffer->height, static_cast<std::uint32_t>(kScreenHeight));
    ExpectPattern(*first->buffer, 60, 100, 120, 80);

    // Damage on the left monitor must not appear; the right one's arrives translated.
    FillRect({.x = 10, .y = 10, .width = 50, .height = 50}, 0xFFFFFF);
    FillRect({.x = 1000, .y = 600, .width = 20, .height = 10}, 0x00FF00);
    const std::optional<CaptureSample> next = recorder_.WaitForSample(1);
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->dirtyRects.has_value());
    const PixelRect expected{.x = 360, .y = 600, .width = 20, .height = 10};
    EXPECT_TRUE(Covers(*next->dirtyRects, expected)) << ::testing::PrintToString(*next->dirtyRects);
    for (const PixelRect& rect : *next->dirtyRects) EXPECT_EQ(rect, expected);
    EXPECT_EQ(PixelAt(*next->buffer, 360, 600), (Bgra{0, 0xFF, 0, 0xFF}));
    EXPECT_EQ(PixelAt(*next->buffer, 10, 10), (Bgra{0, 0, 0, 0xFF})) << "the left monitor leaked in";
}

TEST_F(X11ScreenCaptureTest, SmallerConfiguredSizeScalesPixelsAndDirtyRects) {
    const std::unique_ptr<CaptureStream> stream =
        StartStream(MainDisplay(), {.width = kScreenWidth / 2, .height = kScreenHeight / 2});
    ASSERT_NE(stream, nullptr);
    const std::optional<CaptureSample> first = recorder_.WaitForSample(0);
    ASSERT_TRUE(first.has_value() && first->buffer);
    EXPECT_EQ(first->buffer->width, static_cast<std::uint32_t>(kScreenWidth / 2));
    EXPECT_EQ(first->buffer->height, static_cast<std::uint32_t>(kScreenHeight / 2));
    EXPECT_GE(first->buffer->bytesPerRow, first->buffer->width * 4u);

    const PixelRect changed{.x = 400, .y = 200, .width = 200, .height = 100};
    FillRect(changed, 0x4080C0);
    const std::optional<CaptureSample> next = recorder_.WaitForSample(1);
    ASSERT_TRUE(next.has_value() && next->dirtyRects.has_value());
    const PixelRect scaled{.x = 200, .y = 100, .width = 100, .height = 50};
    EXPECT_TRUE(Covers(*next->dirtyRects, scaled)) << ::testing::PrintToString(*next->dirtyRects);
    EXPECT_EQ(PixelAt(*next->buffer, 250, 125), (Bgra{0xC0, 0x80, 0x40, 0xFF}));
    EXPECT_EQ(PixelAt(*next->buffer, 100, 50), (Bgra{0, 0, 0, 0xFF}));
}

TEST_F(X11ScreenCaptureTest, HeldBuffersOutliveTheStreamAndNothingArrivesAfterStop) {
    DrawPattern(0, 0, 64, 64);
    std::unique_ptr<CaptureStream> stream = StartStream(MainDisplay());
    ASSERT_NE(stream, nullptr);
    std::optional<CaptureSample> first = recorder_.WaitForSample(0);
    ASSERT_TRUE(first.has_value() && first->buffer);
    const PixelBufferRef held = first->buffer;
    first.reset();

    const std::optional<CompletionResult> stopped = Await([&](CaptureCompletion done) { stream->Stop(done); });
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->error, std::nullopt);
    EXPECT_FALSE(stopped->onCallingThread);
    stream.reset();

    const std::size_t delivered = recorder_.SampleCount();
    FillRect({.x = 0, .y = 0, .width = 100, .height = 100}, 0xFFFFFF);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder_.SampleCount(), delivered);
    recorder_.DropSamples();
    ExpectPattern(*held, 0, 0, 64, 64);
}

TEST_F(X11ScreenCaptureTest, ExhaustedQueueKeepsTheDamageForTheNextFrame) {
    const std::unique_ptr<CaptureStream> stream = StartStream(MainDisplay(), {.queueDepth = 1});
    ASSERT_NE(stream, nullptr);
    std::optional<CaptureSample> first = recorder_.WaitForSample(0);
    ASSERT_TRUE(first.has_value());

    const PixelRect changed{.x = 30, .y = 40, .width = 16, .height = 8};
    FillRect(changed, 0x0000FF);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder_.SampleCount(), 1u) << "a frame arrived while the only buffer was held";

    first.reset();
    recorder_.DropSamples();
    const std::optional<CaptureSample> next = recorder_.WaitForSample(0);
    ASSERT_TRUE(next.has_value() && next->dirtyRects.has_value());
    EXPECT_TRUE(Covers(*next->dirtyRects, changed)) << ::testing::PrintToString(*next->dirtyRects);
    EXPECT_EQ(PixelAt(*next->buffer, 30, 40), (Bgra{0xFF, 0, 0, 0xFF}));
}

TEST_F(X11ScreenCaptureTest, ChangesWithinTheMinimumIntervalWaitAndArriveTogether) {
    const std::unique_ptr<CaptureStream> stream = StartStream(MainDisplay(), {.minimumFrameIntervalUs = 300'000});
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(recorder_.WaitForSample(0).has_value());
    const PixelRect a{.x = 10, .y = 10, .width = 5, .height = 5};
    const PixelRect b{.x = 900, .y = 600, .width = 5, .height = 5};
    FillRect(a, 0xFF0000);
    FillRect(b, 0xFF0000);
    const std::optional<CaptureSample> next = recorder_.WaitForSample(1);
    ASSERT_TRUE(next.has_value() && next->dirtyRects.has_value());
    // Arrivals are timed a little after each hand-over; the margin is that latency, far below the interval.
    EXPECT_GE(recorder_.Between(0, 1), 290ms);
    EXPECT_TRUE(Covers(*next->dirtyRects, a) && Covers(*next->dirtyRects, b))
        << ::testing::PrintToString(*next->dirtyRects);
}

TEST_F(X11ScreenCaptureTest, FilterUpdatesKeepTheDisplay) {
    std::string error;
    const std::uint32_t display = MainDisplay();
    const std::unique_ptr<CaptureStream> stream =
        backend_->CreateStream(FilterFor(display), {}, recorder_.Handlers(), error);
    ASSERT_NE(stream, nullptr) << error;
    const struct {
        ContentFilter filter;
        bool accepted;
    } cases[] = {{{.displayId = display, .excludedWindows = {42, 43}}, true}, {FilterFor(display + 1), false}};
    for (const auto& c : cases) {
        const std::optional<CompletionResult> result =
            Await([&](CaptureCompletion done) { stream->UpdateFilter(c.filter, done); });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(!result->error.has_value(), c.accepted) << result->error.value_or("");
        EXPECT_FALSE(result->onCallingThread);
    }
}

TEST_F(X11ScreenCaptureTest, StreamDestroyedFromItsOwnHandlerFallsSilent) {
    std::mutex mutex;
    std::unique_ptr<CaptureStream> stream;
    int samples = 0;
    std::promise<void> destroyed;
    StreamHandlers handlers{.sample =
                                [&](CaptureSample) {
                                    std::lock_guard lock(mutex);
                                    if (++samples == 1) {
                                        stream.reset();
                                        destroyed.set_value();
                                    }
                                },
                            .stopped = nullptr};
    std::string error;
    {
        std::lock_guard lock(mutex);
        stream = backend_->CreateStream(FilterFor(MainDisplay()), {}, std::move(handlers), error);
        ASSERT_NE(stream, nullptr) << error;
        stream->Start(nullptr);
    }
    ASSERT_EQ(destroyed.get_future().wait_for(kWait), std::future_status::ready);
    FillRect({.x = 0, .y = 0, .width = 10, .height = 10}, 0xFFFFFF);
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples, 1);
}

TEST_F(X11ScreenCaptureTest, LostServerStopsTheStreamWithoutEndingTheProcess) {
    const std::unique_ptr<CaptureStream> stream = StartStream(MainDisplay());
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(recorder_.WaitForSample(0).has_value());
    screen_.reset();
    const std::optional<std::string> reason = recorder_.WaitForStop();
    ASSERT_TRUE(reason.has_value()) << "the stream did not notice";
    EXPECT_FALSE(reason->empty());
}

TEST_F(X11ScreenCaptureTest, UnknownMonitorGivesNoStream) {
    std::string error;
    EXPECT_EQ(backend_->CreateStream(FilterFor(12345), {}, recorder_.Handlers(), error), nullptr);
    EXPECT_NE(error.find("12345"), std::string::npos) << error;
}

TEST_F(X11ScreenCaptureTest, ShareableContentListsMonitorsAndTopLevelWindowsMappedOrNotBackToFront) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const auto makeWindow = [&](int x) {
        return XCreateWindow(connection(), root(), x, 10, 50, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &attributes);
    };
    const Window back = makeWindow(10);
    const Window front = makeWindow(100);
    const Window unmapped = makeWindow(200);  // listed, so that it can be left out before it is ever shown
    XMapWindow(connection(), back);
    XMapWindow(connection(), front);
    XSync(connection(), False);

    auto promise = std::make_shared<std::promise<std::pair<std::optional<ShareableContent>, std::string>>>();
    auto future = promise->get_future();
    backend_->GetShareableContent([promise](std::optional<ShareableContent> content, std::string error) {
        promise->set_value({std::move(content), std::move(error)});
    });
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    const auto [content, error] = future.get();
    ASSERT_TRUE(content.has_value()) << error;
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].displayId, MainDisplay());
    EXPECT_EQ(content->displays[0].width, static_cast<std::uint32_t>(kScreenWidth));
    EXPECT_EQ(content->displays[0].height, static_cast<std::uint32_t>(kScreenHeight));
    std::vector<std::uint32_t> ids;
    for (const ShareableWindow& window : content->windows) ids.push_back(window.windowId);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(back), static_cast<std::uint32_t>(front),
                                                static_cast<std::uint32_t>(unmapped)}));
    XDestroyWindow(connection(), unmapped);
    EXPECT_TRUE(backend_->SupportsWindowExclusion());  // Xvfb redirects windows (Composite)
}

TEST_F(X11ScreenCaptureTest, CaptureAllowedOnlyForAnUsableDisplay) {
    EXPECT_TRUE(backend_->CaptureAllowed());
    test::ScopedEnv unusable("DISPLAY", ":9999");
    EXPECT_FALSE(backend_->CaptureAllowed());
    std::string error;
    EXPECT_EQ(backend_->CreateStream(FilterFor(1), {}, recorder_.Handlers(), error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(X11ScreenCaptureTest, ProtocolErrorsOnAPrivateConnectionAreCountedNotFatal) {
    const std::unique_ptr<X11Connection> connection = X11Connection::OpenFromEnvironment();
    ASSERT_NE(connection, nullptr);
    XWindowAttributes attributes{};
    EXPECT_FALSE(XGetWindowAttributes(connection->display(), 0x7FFFFF, &attributes));
    EXPECT_EQ(connection->ErrorCount(), 1u);
    EXPECT_FALSE(connection->Lost());
}

struct DamageCase {
    const char* name;
    std::vector<PixelRect> root;
    PixelRect monitor;
    std::uint32_t bufferWidth;
    std::uint32_t bufferHeight;
    std::optional<std::vector<PixelRect>> expected;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamageToBufferRectsTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageToBufferRectsTest, MapsRootDamageIntoTheBuffer) {
    const DamageCase& c = GetParam();
    EXPECT_EQ(DamageToBufferRects(c.root, c.monitor, c.bufferWidth, c.bufferHeight, 2), c.expected);
}

constexpr PixelRect kRightMonitor{.x = 1920, .y = 0, .width = 1920, .height = 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageToBufferRectsTest,
    ::testing::Values(
        DamageCase{"TranslatedAndClipped",
                   {{.x = 1900, .y = 1070, .width = 40, .height = 40}},
                   kRightMonitor, 1920, 1080,
                   std::vector<PixelRect>{{.x = 0, .y = 1070, .width = 20, .height = 10}}},
        DamageCase{"OtherMonitorAndEmptyDropped",
                   {{.x = 0, .y = 0, .width = 1920, .height = 1080}, {.x = 2000, .y = 5, .width = 0, .height = 9}},
                   kRightMonitor, 1920, 1080, std::vector<PixelRect>{}},
        DamageCase{"HalfSizeRoundsOutwardAndAddsFilterReach",
                   {{.x = 1921, .y = 3, .width = 3, .height = 3}},
                   kRightMonitor, 960, 540,
                   std::vector<PixelRect>{{.x = 0, .y = 0, .width = 3, .height = 4}}},
        DamageCase{"ScaledReachStopsAtTheEdge",
                   {{.x = 3830, .y = 1070, .width = 10, .height = 10}},
                   kRightMonitor, 960, 540,
                   std::vector<PixelRect>{{.x = 954, .y = 534, .width = 6, .height = 6}}},
        DamageCase{"TooManyIsTheWholeFrame",
                   {{.x = 1920, .y = 0, .width = 1, .height = 1},
                    {.x = 1930, .y = 0, .width = 1, .height = 1},
                    {.x = 1940, .y = 0, .width = 1, .height = 1}},
                   kRightMonitor, 1920, 1080, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn::platform
