#pragma once

// The display source: plans what to capture, runs one capture stream per planned display, passes a single
// display's frames on with their dirty rectangles and composes several displays into one canvas. It follows
// display changes, the viewers' display selection, the capture permission and stream failures, and publishes a
// fresh display snapshot after every re-plan. All of its work runs on its own serial queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/screen_capture.h"

namespace vorlyn::macdisplay {

// Called on the source queue. The receiver keeps the buffer by copying the reference; `dirty` is in the buffer's
// pixels.
using FrameCallback = std::function<void(const platform::PixelBufferRef& buffer, uint64_t generation,
                                         uint64_t timestampUs, const std::vector<platform::PixelRect>& dirty)>;

inline constexpr std::chrono::milliseconds kDisplayPollInterval{480};

struct SourceOptions {
    // False: nothing fires the tick; the owner drives the source with Tick() (tests).
    bool automaticTimer = true;
    // The timer's interval. Displays are polled about every kDisplayPollInterval whatever it is; with an interval
    // longer than a composite's 33 ms the source times a held-back composite on its own, so a still screen wakes it
    // only for the display poll.
    std::chrono::milliseconds tickInterval{16};
    // Microseconds of the clock that stamps frames and paces composites; PresentationTimeUs when empty.
    std::function<uint64_t()> clockUs;
};

class Source {
public:
    Source(FrameCallback callback, std::shared_ptr<platform::ScreenCaptureBackend> backend);
    Source(FrameCallback callback, std::shared_ptr<platform::ScreenCaptureBackend> backend, SourceOptions options);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Start and Stop wait for the source queue (called from a frame callback they run inline). Capture begins with
    // the main display. A source captures once: Stop drops the frame callback.
    void Start();
    void Stop();
    // Re-plans and reopens every stream at the next poll (the capture-detail setting changed).
    void Reconfigure();
    // Sends the newest frame again, with the whole canvas as damage.
    void RequestFrame();
    // Gives every running stream a filter with the current window exclusions. False at once, and `done` never
    // runs, without capture permission. Otherwise `done` runs later on the main queue, once every stream took its
    // new filter and the snapshot is still of the same generation; never when any of that fails.
    bool RefreshFilter(std::function<void()> done);

    // One tick of the poll timer, run on the source queue before this returns.
    void Tick();
    // Returns once every block queued on the source before the call has run.
    void Flush();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorlyn::macdisplay
