#pragma once

// The monitors of the X display as root-window rectangles, and a watch that notices when they change.

#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/screen_capture.h"
#include "platform/thread_annotations.h"

namespace vorlyn::platform {

// The monitors' rectangles in root-window pixels, in the order of the display list, mirrors left out; empty when
// the display cannot be read.
std::vector<PixelRect> CurrentScreenFrames();

// Polls the monitor list on a thread of its own and posts `changed` to the main queue whenever it differs from the
// last list seen. The monitors as they are at construction are the first list seen.
class ScreenWatch {
public:
    explicit ScreenWatch(std::function<void()> changed);
    ~ScreenWatch();  // stops and joins the thread
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

private:
    void Run();

    const std::function<void()> changed_;
    std::vector<PixelRect> last_;  // the watching thread's
    Mutex mutex_;
    std::condition_variable wake_;
    bool stop_ VORLYN_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace vorlyn::platform
