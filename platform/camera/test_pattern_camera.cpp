/*
 * Generates a moving test picture on a timer and reads its stamp back. Start launches a thread
 * whose Run stamps, draws and delivers one picture per interval until Stop sets `stopping_` and
 * wakes it. DrawTestPattern and ReadTestPatternStamp are two ends of one layout: DrawBits writes a
 * word as a row of cells and ReadBits samples the same cells, so the cell constants have to serve
 * both. `mutex_` guards the thread handle and the stop flag, and is not held while a callback
 * runs.
 */
#include "platform/camera/test_pattern_camera.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::platform::camera {
namespace {

using Color = std::array<std::uint8_t, 4>;  // B, G, R, A

constexpr int kCellSize = 20;
constexpr int kCellsPerRow = kTestPatternWidth / kCellSize;  // 32
constexpr int kStampRows = 3;                                // the number, then the time's high and low halves
constexpr int kBlockSize = 96;
constexpr Color kBackground{0x40, 0x30, 0x28, 0xFF};
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Color kBlack{0x00, 0x00, 0x00, 0xFF};
constexpr Color kOrange{0x20, 0x90, 0xF0, 0xFF};
constexpr Color kTeal{0xB0, 0xA0, 0x10, 0xFF};

void FillRect(std::span<std::uint8_t> bgra, int x, int y, int width, int height, const Color& color) {
    for (int row = y; row < y + height; ++row) {
        // Nothing is clipped: the caller keeps the rectangle inside the picture, or the write
        // leaves the buffer.
        std::uint8_t* pixel = bgra.data() + (static_cast<std::size_t>(row) * kTestPatternWidth + x) * 4;
        for (int column = 0; column < width; ++column, pixel += 4) std::memcpy(pixel, color.data(), 4);
    }
}

// Bounces between 0 and `range` as `step` grows.
int Bounce(std::uint32_t step, int range) {
    // With a range of 544 the period is 1088, so step 600 comes back to 1088 - 600 = 488. `range`
    // must be above 0, or the modulo divides by zero.
    const auto period = static_cast<std::uint32_t>(2 * range);
    const auto at = static_cast<int>(step % period);
    return at <= range ? at : 2 * range - at;
}

void DrawBits(std::span<std::uint8_t> bgra, int cellRow, std::uint32_t bits) {
    for (int cell = 0; cell < kCellsPerRow; ++cell) {
        // Cell 0 shows bit 31 and cell 31 shows bit 0. This needs exactly 32 cells a row, so the
        // picture width and the cell size can't change independently.
        const bool one = (bits >> (kCellsPerRow - 1 - cell)) & 1U;
        FillRect(bgra, cell * kCellSize, cellRow * kCellSize, kCellSize, kCellSize, one ? kWhite : kBlack);
    }
}

std::uint32_t ReadBits(std::span<const std::uint8_t> bgra, int width, int cellRow) {
    std::uint32_t bits = 0;
    // Samples the middle of the cell, 10 pixels from its edges, where compression smears the
    // neighbours in least; row 2 is read at y = 50.
    const int y = cellRow * kCellSize + kCellSize / 2;
    for (int cell = 0; cell < kCellsPerRow; ++cell) {
        const int x = cell * kCellSize + kCellSize / 2;
        // One channel is enough, as the cells are black or white; 128 splits the range in half, so
        // a white that faded to 180 still reads as 1.
        const std::uint8_t green = bgra[(static_cast<std::size_t>(y) * width + x) * 4 + 1];
        bits = (bits << 1) | (green >= 128 ? 1U : 0U);
    }
    return bits;
}

class TestPatternCamera final : public CameraSource {
public:
    TestPatternCamera() : device_{kTestPatternCameraId, kTestPatternCameraName} {}
    // The thread uses this object's members and has to be joined before they go.
    ~TestPatternCamera() override { Stop(); }

    const CameraDevice& Device() const override { return device_; }

    std::expected<void, CameraError> Start(CameraCallbacks callbacks) override {
        MutexLock lock(mutex_);
        if (thread_.joinable()) return std::unexpected(CameraError{CameraError::Kind::Failed, "already streaming"});
        stopping_ = false;
        thread_ = std::thread([this, callbacks = std::move(callbacks)] { Run(callbacks); });
        return {};
    }

    void Stop() override {
        // The handle is moved out under the lock but joined outside it: Run takes `mutex_` after
        // each picture, so joining with it held would deadlock. A second Stop finds an empty
        // handle and does nothing, and Start works again afterwards.
        std::thread ending;
        {
            MutexLock lock(mutex_);
            stopping_ = true;
            ending = std::move(thread_);
        }
        wake_.notify_all();
        if (ending.joinable()) ending.join();
    }

private:
    void Run(const CameraCallbacks& callbacks) {
        using Clock = std::chrono::steady_clock;
        // Integer division: 1000000 / 15 gives 66666 microseconds.
        constexpr auto kInterval = std::chrono::microseconds(1'000'000 / kTestPatternFramesPerSecond);
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kTestPatternWidth) * kTestPatternHeight * 4);
        auto next = Clock::now();
        for (std::uint32_t frameNumber = 1;; ++frameNumber) {
            const auto now = Clock::now();
            const auto timeUs = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
            DrawTestPattern({frameNumber, timeUs}, bgra);
            if (callbacks.frame) callbacks.frame({kTestPatternWidth, kTestPatternHeight, bgra, timeUs});
            // A late picture moves the schedule instead of being followed by a burst.
            next = std::max(next + kInterval, Clock::now());
            MutexLock lock(mutex_);
            // The flag is tested under the lock before waiting, so a Stop that came during drawing
            // or the callback ends the loop here without another picture.
            if (wake_.wait_until(lock.native(), next, [this]() VORLYN_REQUIRES(mutex_) { return stopping_; })) return;
        }
    }

    const CameraDevice device_;
    Mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace

bool TestPatternCameraRequested() {
    static const bool requested = [] {
        const char* value = std::getenv("VORLYN_TEST_CAMERA");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return requested;
}

std::unique_ptr<CameraSource> OpenTestPatternCamera() { return std::make_unique<TestPatternCamera>(); }

void DrawTestPattern(const TestPatternStamp& stamp, std::span<std::uint8_t> bgra) {
    if (bgra.size() < static_cast<std::size_t>(kTestPatternWidth) * kTestPatternHeight * 4) return;
    FillRect(bgra, 0, 0, kTestPatternWidth, kTestPatternHeight, kBackground);
    DrawBits(bgra, 0, stamp.frameNumber);
    DrawBits(bgra, 1, static_cast<std::uint32_t>(stamp.captureTimeUs >> 32));
    DrawBits(bgra, 2, static_cast<std::uint32_t>(stamp.captureTimeUs));

    // The blocks start 8 pixels below the stamp, at y = 68. The ranges of 544 across and 316 down
    // keep a 96-pixel block inside the picture and off the stamp.
    constexpr int kTop = kStampRows * kCellSize + 8;
    constexpr int kXRange = kTestPatternWidth - kBlockSize;
    constexpr int kYRange = kTestPatternHeight - kTop - kBlockSize;
    // Picture 100 puts this block at x = 1088 - 800 = 288 and y = 68 + (632 - 500) = 200. The
    // unsigned products may wrap for huge numbers, which only makes the block jump.
    FillRect(bgra, Bounce(stamp.frameNumber * 8, kXRange), kTop + Bounce(stamp.frameNumber * 5, kYRange), kBlockSize,
             kBlockSize, kOrange);
    FillRect(bgra, kXRange - Bounce(stamp.frameNumber * 6, kXRange), kTop + Bounce(stamp.frameNumber * 3 + 100, kYRange),
             kBlockSize, kBlockSize, kTeal);
}

std::optional<TestPatternStamp> ReadTestPatternStamp(std::span<const std::uint8_t> bgra, int width, int height) {
    // Larger pictures are accepted as long as the stamp sits unscaled in the top left corner;
    // `width` then serves as the row length.
    if (width < kTestPatternWidth || height < kStampRows * kCellSize) return std::nullopt;
    if (bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;
    TestPatternStamp stamp;
    stamp.frameNumber = ReadBits(bgra, width, 0);
    stamp.captureTimeUs = (std::uint64_t{ReadBits(bgra, width, 1)} << 32) | ReadBits(bgra, width, 2);
    return stamp;
}

}  // namespace vorlyn::platform::camera
