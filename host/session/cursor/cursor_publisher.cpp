/*
 * Runs a thread that polls the X11 pointer source while there are subscribers and turns what it
 * sees into packets for the CursorBroadcaster. A pass may refresh the scaled image snapshot and
 * let ShapePublication choose between a full image, a reference and silence, and then sends the
 * position if it changed. The snapshot and the publication history are shared with
 * ResetCursorClientCache under snapshotMutex. Start and stop exclude each other through
 * threadMutex, and stopping a running publisher waits until its thread has ended.
 */
#include "host/session/cursor/cursor_publisher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/source/cursor_publisher_hooks.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/x11_display_entries.h"
#include "host/session/cursor/cursor_broadcaster.h"
#include "platform/mutex.h"
#include "platform/x11/x11_displays.h"

namespace vorlyn::hostcursor {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdlePause = std::chrono::milliseconds(100);
constexpr auto kShapeInterval = std::chrono::milliseconds(100);
constexpr auto kPositionInterval = std::chrono::milliseconds(16);
// A pointer that has not moved for kStillAfter is looked at this seldom, so a still screen costs little.
constexpr auto kStillAfter = std::chrono::seconds(1);
constexpr auto kStillPositionInterval = std::chrono::milliseconds(50);
constexpr auto kReopenPause = std::chrono::seconds(1);
constexpr std::int64_t kInjectedRecentMs = 250;
constexpr std::int32_t kInjectedReach = 8;

struct Publisher {
    std::atomic<bool> running{false};
    Mutex threadMutex;  // start and stop one at a time
    std::thread thread VORLYN_GUARDED_BY(threadMutex);

    Mutex snapshotMutex;
    CursorShape snapshot VORLYN_GUARDED_BY(snapshotMutex);
    ShapePublication publication VORLYN_GUARDED_BY(snapshotMutex);
    std::atomic<bool> reset{true};
};

// Threads may still stop the publisher at exit.
Publisher& TheProcessPublisher() {
    static auto* const publisher = new Publisher();
    return *publisher;
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// NaN has its own case because clamp would pass it on to lround. Clamping before the cast keeps
// the result in range, so 40000.0 becomes 32767.
std::int16_t ToInt16(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int16_t>(std::lround(std::clamp<double>(value, std::numeric_limits<std::int16_t>::min(),
                                                                    std::numeric_limits<std::int16_t>::max())));
}

// Canvas pixels per global point of the plan in force.
double CanvasScale(const macdisplay::Snapshot& snapshot) {
    if (snapshot.bounds.width <= 0) return 1.0;
    return snapshot.width / snapshot.bounds.width;
}

struct Position {
    bool onDisplay = false;
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const Position&) const = default;
};

// A restart builds a new object, so last_ is empty and the first position is published even if the
// pointer has not moved. The history of images sent lives in Publisher and carries over.
class PublisherThread {
public:
    explicit PublisherThread(Publisher& publisher) : publisher_(publisher) {}

    void Run() {
        CursorBroadcaster& broadcaster = CursorBroadcaster::Instance();
        while (publisher_.running.load()) {
            if (!broadcaster.HasSubscribers() || !OpenSource()) {
                std::this_thread::sleep_for(kIdlePause);
                continue;
            }
            const auto now = Clock::now();
            if (now - lastShape_ > kShapeInterval) {
                lastShape_ = now;
                RefreshSnapshot();
                ShapeStep(broadcaster);
            }
            PositionStep(broadcaster);
            std::this_thread::sleep_for(Clock::now() - lastMove_ < kStillAfter ? kPositionInterval
                                                                               : kStillPositionInterval);
        }
    }

private:
    bool OpenSource() {
        if (source_ && !source_->Lost()) return true;
        source_.reset();
        const auto now = Clock::now();
        // A failed open is not tried again for a second. Until then Run idles in kIdlePause steps,
        // which also limits how often the warning below is logged.
        if (now - lastOpenAttempt_ < kReopenPause) return false;
        lastOpenAttempt_ = now;
        source_ = platform::X11CursorSource::OpenFromEnvironment();
        if (!source_) common::Logger::GetCoreLogger()->warn("[CURSOR] The pointer's image cannot be read.");
        return source_ != nullptr;
    }

    // The X server tells when the image changes, so it is read only then (and after a reset emptied the snapshot).
    void RefreshSnapshot() {
        bool stale = source_->TakeChanged();
        {
            MutexLock lock(publisher_.snapshotMutex);
            // A new canvas scale also makes the snapshot stale, since its pixels and hot spot were
            // computed for scale_.
            stale = stale || !publisher_.snapshot.valid || CanvasScale(macdisplay::Current()) != scale_;
        }
        if (!stale) return;
        scale_ = CanvasScale(macdisplay::Current());
        std::optional<platform::CursorImage> image = source_->Image();
        if (!image) return;
        CursorShape shape = MakeShape(*image, scale_);
        MutexLock lock(publisher_.snapshotMutex);
        publisher_.snapshot = std::move(shape);
    }

    void ShapeStep(CursorBroadcaster& broadcaster) {
        // Takes the request once. If the snapshot is still invalid, Step sends nothing, yet a full
        // image follows later because Forget has emptied the history.
        const bool reset = publisher_.reset.exchange(false);
        std::optional<std::vector<std::uint8_t>> packet;
        {
            MutexLock lock(publisher_.snapshotMutex);
            packet = publisher_.publication.Step(publisher_.snapshot, reset);
        }
        if (packet) broadcaster.Publish(*packet);
    }

    void PositionStep(CursorBroadcaster& broadcaster) {
        const macdisplay::Snapshot snapshot = macdisplay::Current();
        if (!displays_ || snapshot.generation != displaysGeneration_) {
            displays_ = platform::ListDisplays();
            displaysGeneration_ = snapshot.generation;
        }
        const std::optional<std::pair<double, double>> pointer = source_->Pointer();
        const macdisplay::Point location =
            pointer && displays_ ? macdisplay::ToGlobalPoint(*pointer, *displays_) : macdisplay::Point{};
        const macdisplay::Point pixel = macdisplay::PixelPoint(location, snapshot);
        const Position position{macdisplay::Contains(location, snapshot), ToInt16(pixel.x), ToInt16(pixel.y)};
        // Compared after rounding, so movement within one canvas pixel sends nothing and does not
        // raise the polling rate in Run.
        if (last_ && *last_ == position) return;
        last_ = position;
        lastMove_ = Clock::now();
        const bool moved = MovedAtHost(position.x, position.y, SteadyMs(), g_lastRemoteInjectMs.load(),
                                       g_remoteCursorMonX.load(), g_remoteCursorMonY.load());
        broadcaster.Publish(PositionPacket(position.onDisplay, position.x, position.y, moved));
    }

    Publisher& publisher_;
    std::unique_ptr<platform::X11CursorSource> source_;
    Clock::time_point lastOpenAttempt_{};
    Clock::time_point lastShape_{};
    Clock::time_point lastMove_{};
    double scale_ = 1.0;
    std::optional<platform::X11DisplayList> displays_;
    std::uint64_t displaysGeneration_ = 0;
    std::optional<Position> last_;
};

}  // namespace

// Images A, B, A give a full packet for A, a full one for B and then a reference to A. A reset
// forces a full packet even for a known or unchanged image.
std::optional<std::vector<std::uint8_t>> ShapePublication::Step(const CursorShape& snapshot, bool reset) {
    if (!snapshot.valid || (!reset && snapshot.id == lastId_)) return std::nullopt;
    lastId_ = snapshot.id;
    if (!reset && published_.contains(snapshot.id)) return ReferencePacket(snapshot.id, snapshot.hotX, snapshot.hotY);
    published_.insert(snapshot.id);
    return FullShapePacket(snapshot);
}

CursorShape MakeShape(const platform::CursorImage& image, double scale) {
    // The negated test also catches NaN, for which scale > 0 is false.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    const auto scaled = [scale](std::uint16_t side) {
        // Sides are cut to whole pixels and kept within 1 to 1024: 25 at scale 1.5 gives 37, and 5
        // at scale 0.1 gives 0, raised to 1.
        return static_cast<std::uint16_t>(std::clamp(std::trunc(side * scale), 1.0, 1024.0));
    };
    CursorShape shape;
    shape.width = scaled(image.width);
    shape.height = scaled(image.height);
    // The hot spot must stay inside the scaled image: column 31 of a 32-wide image at scale 0.5
    // rounds from 15.5 to 16 and is limited to 15, the last column.
    shape.hotX = static_cast<std::uint16_t>(std::clamp(std::round(image.hotX * scale), 0.0, shape.width - 1.0));
    shape.hotY = static_cast<std::uint16_t>(std::clamp(std::round(image.hotY * scale), 0.0, shape.height - 1.0));
    if (shape.width == image.width && shape.height == image.height) {
        shape.pixels = image.pixels;
    } else {
        shape.pixels.resize(std::size_t{shape.width} * shape.height * 4);
        for (std::uint32_t y = 0; y < shape.height; ++y) {
            // Nearest-pixel lookup in integers: growing 24 rows to 36 maps y = 2 to row 1 and y =
            // 35 to row 23. With y below 1024 and 16-bit source sides, the product fits in 32
            // bits.
            const std::uint32_t sourceY = std::min<std::uint32_t>(y * image.height / shape.height, image.height - 1u);
            for (std::uint32_t x = 0; x < shape.width; ++x) {
                const std::uint32_t sourceX = std::min<std::uint32_t>(x * image.width / shape.width, image.width - 1u);
                const std::size_t from = (std::size_t{sourceY} * image.width + sourceX) * 4;
                std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                            shape.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * shape.width + x) * 4));
            }
        }
    }
    // Hashed last, over the scaled pixels, so a rescaled pointer normally counts as a new image in
    // ShapePublication.
    shape.id = ShapeId(shape.pixels);
    shape.valid = true;
    return shape;
}

bool MovedAtHost(std::int32_t x, std::int32_t y, std::int64_t nowMs, std::int64_t lastInjectMs,
                 std::int32_t injectedX, std::int32_t injectedY) {
    // Until 250 ms have passed since an injection, the move is credited to the viewer wherever the
    // pointer is. A negative lastInjectMs skips this test.
    if (lastInjectMs >= 0 && nowMs - lastInjectMs < kInjectedRecentMs) return false;
    if (injectedX < 0 || injectedY < 0) return true;
    // With an injected position of (100, 100), a pointer at (108, 100) still counts as the
    // viewer's and one at (109, 100) as moved at the host. Either axis is enough.
    return std::abs(x - injectedX) > kInjectedReach || std::abs(y - injectedY) > kInjectedReach;
}

void StartMacCursorPublisher() {
    Publisher& publisher = TheProcessPublisher();
    MutexLock lock(publisher.threadMutex);
    if (publisher.running.exchange(true)) return;
    publisher.thread = std::thread([&publisher] { PublisherThread(publisher).Run(); });
    common::Logger::GetCoreLogger()->info(
        "[CURSOR] Cursor channel started - the pointer is now sent separately instead of being encoded into the "
        "video.");
}

void StopMacCursorPublisher() {
    Publisher& publisher = TheProcessPublisher();
    MutexLock lock(publisher.threadMutex);
    if (!publisher.running.exchange(false)) return;
    // Joining under threadMutex keeps a start from creating a second thread while the old one
    // winds down. Run does not take that mutex, so it can finish its pass and leave.
    if (publisher.thread.joinable()) publisher.thread.join();
    common::Logger::GetCoreLogger()->info("[CURSOR] Cursor channel stopped.");
}

void ResetCursorClientCache() {
    Publisher& publisher = TheProcessPublisher();
    {
        // Emptying the snapshot makes RefreshSnapshot read the image again even if no change was
        // reported. One lock covers both steps, so Step never sees half a reset.
        MutexLock lock(publisher.snapshotMutex);
        publisher.publication.Forget();
        publisher.snapshot = CursorShape{};
    }
    publisher.reset.store(true);
}

void InstallCursorPublisherHooks() { SetCursorPublisherHooks(&StartMacCursorPublisher, &StopMacCursorPublisher); }

}  // namespace vorlyn::hostcursor
