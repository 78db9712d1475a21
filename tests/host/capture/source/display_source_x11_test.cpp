#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/display_source.h"
#include "platform/screen_capture.h"
#include "platform/x11/x11_screen_capture.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::macdisplay {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

std::uint32_t PatternPixel(int x, int y) {
    return (static_cast<std::uint32_t>(x * 5 + y) & 0xFF) << 16 | (static_cast<std::uint32_t>(y * 3 ^ x) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(x + y * 7) & 0xFF);
}

// Frames as the source emits them, newest last.
class FrameLog {
public:
    FrameCallback Callback() {
        return [this](const platform::PixelBufferRef& buffer, uint64_t generation, uint64_t,
                      const std::vector<platform::PixelRect>& dirty) {
            std::lock_guard lock(mutex_);
            frames_.push_back({buffer, generation, dirty});
            arrived_.notify_all();
        };
    }

    struct Frame {
        platform::PixelBufferRef buffer;
        uint64_t generation = 0;
        std::vector<platform::PixelRect> dirty;
    };

    // The first frame of `generation` whose buffer has the given size.
    std::optional<Frame> WaitFor(uint64_t generation, uint32_t width, uint32_t height) {
        std::unique_lock lock(mutex_);
        std::optional<Frame> found;
        arrived_.wait_for(lock, 10s, [&] {
            for (const Frame& frame : frames_) {
                if (frame.generation == generation && frame.buffer && frame.buffer->width == width &&
                    frame.buffer->height == height) {
                    found = frame;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Frame> frames_;
};

class DisplaySourceX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string skipReason;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 360,
                                             skipReason);
        if (!screen_) GTEST_SKIP() << skipReason;
    }

    // A pattern over the whole root window, so every pixel tells where it came from.
    void DrawPattern() {
        std::vector<uint8_t> pixels(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 4);
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const std::uint32_t rgb = PatternPixel(x, y);
                uint8_t* out = &pixels[(static_cast<std::size_t>(y) * kScreenWidth + x) * 4];
                out[0] = static_cast<uint8_t>(rgb & 0xFF);
                out[1] = static_cast<uint8_t>(rgb >> 8 & 0xFF);
                out[2] = static_cast<uint8_t>(rgb >> 16 & 0xFF);
            }
        }
        screen_->PutBgra(0, 0, kScreenWidth, kScreenHeight, pixels.data());
    }

    std::unique_ptr<test::X11TestScreen> screen_;
};

// Compares the canvas with the root window's pattern; counts mismatching pixels.
int Mismatches(const platform::PixelBuffer& canvas) {
    int mismatches = 0;
    for (uint32_t y = 0; y < canvas.height; ++y) {
        const uint8_t* row = canvas.Row(y);
        for (uint32_t x = 0; x < canvas.width; ++x) {
            const std::uint32_t rgb = PatternPixel(static_cast<int>(x), static_cast<int>(y));
            const uint8_t* p = row + x * 4;
            if (p[0] != (rgb & 0xFF) || p[1] != (rgb >> 8 & 0xFF) || p[2] != (rgb >> 16 & 0xFF) || p[3] != 0xFF) {
                ++mismatches;
            }
        }
    }
    return mismatches;
}

TEST_F(DisplaySourceX11Test, TwoDisplaysComposeIntoOneCanvasAtTheirOffsets) {
    // Xvfb keeps its own monitor over the whole screen beside the two the test adds; it overlaps both and shows
    // the same pixels, so the composite must still equal the screen.
    const uint32_t left = screen_->AddMonitor("LEFT", 0, 0, 640, kScreenHeight, true);
    const uint32_t right = screen_->AddMonitor("RIGHT", 640, 0, 640, kScreenHeight);
    DrawPattern();

    FrameLog log;
    Source source(log.Callback(), platform::MakeX11ScreenCaptureBackend());
    source.Start();

    // Capture begins with the main display alone.
    const Snapshot first = Current();
    ASSERT_EQ(first.placements.size(), 1u);
    EXPECT_EQ(first.width, 640u);
    const std::optional<FrameLog::Frame> single = log.WaitFor(first.generation, 640, kScreenHeight);
    ASSERT_TRUE(single.has_value()) << "no frame of the main display";
    EXPECT_EQ(Mismatches(*single->buffer), 0);

    EXPECT_EQ(first.placements[0].display, left);

    // A viewer asks for all displays: one canvas with every display at its offset.
    Select(kSelectAll);
    Snapshot all = Current();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (all.placements.size() != 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);  // the source polls the display list about twice a second
        all = Current();
    }
    ASSERT_EQ(all.placements.size(), 3u);
    ASSERT_EQ(all.width, static_cast<uint32_t>(kScreenWidth));
    ASSERT_EQ(all.height, static_cast<uint32_t>(kScreenHeight));
    for (const Placement& placement : all.placements) {
        if (placement.display == left) {
            EXPECT_EQ(placement.x, 0u);
        }
        if (placement.display == right) {
            EXPECT_EQ(placement.x, 640u);
        }
    }
    const std::optional<FrameLog::Frame> composite = log.WaitFor(all.generation, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(composite.has_value()) << "no composite of both displays";
    EXPECT_EQ(Mismatches(*composite->buffer), 0);
    ASSERT_EQ(composite->dirty.size(), 1u);
    EXPECT_EQ(composite->dirty[0], (platform::PixelRect{0, 0, kScreenWidth, kScreenHeight}));
    source.Stop();
}

}  // namespace
}  // namespace vorlyn::macdisplay
