/*
 * Reads the monitors' rectangles and, for a ScreenWatch, compares them about four times a second
 * on a thread of its own, posting the callback to the main queue when they differ.
 */
#include "platform/x11/x11_screen_watch.h"

#include <chrono>
#include <optional>

#include "platform/main_queue.h"
#include "platform/x11/x11_displays.h"

namespace vorlyn::platform {

namespace {
constexpr auto kScreenPollInterval = std::chrono::milliseconds(250);
}  // namespace

std::vector<PixelRect> CurrentScreenFrames() {
    std::vector<PixelRect> frames;
    const std::optional<X11DisplayList> displays = ListDisplays();
    if (!displays) return frames;
    for (const X11Monitor& monitor : displays->monitors) {
        if (monitor.mirrorOf != 0) continue;
        frames.push_back(PixelRect{monitor.x, monitor.y, static_cast<std::int32_t>(monitor.width),
                                   static_cast<std::int32_t>(monitor.height)});
    }
    return frames;
}

ScreenWatch::ScreenWatch(std::function<void()> changed) : changed_(std::move(changed)), last_(CurrentScreenFrames()) {
    thread_ = std::thread([this] { Run(); });
}

ScreenWatch::~ScreenWatch() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ScreenWatch::Run() {
    MutexLock lock(mutex_);
    // The wait gives true, and the loop ends, once the destructor has set stop_; a timeout gives
    // false and starts the next reading.
    while (!wake_.wait_for(lock.native(), kScreenPollInterval, [this]() VORLYN_REQUIRES(mutex_) { return stop_; })) {
        lock.unlock();
        // Read without the mutex, which guards stop_ and not last_. An unreadable display gives an
        // empty list, which counts as a change if the last one had monitors.
        std::vector<PixelRect> frames = CurrentScreenFrames();
        if (frames != last_) {
            last_ = std::move(frames);
            MainQueue::Instance().Post(changed_);
        }
        lock.lock();
    }
}

}  // namespace vorlyn::platform
