#pragma once

// The state of one share, held by the sharer while it is current, by the share's sender thread and briefly by the
// capture's completions and handlers (which otherwise hold it weakly).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <utility>

#include "calls/share/screen_sharer.h"
#include "platform/mutex.h"
#include "platform/screen_capture.h"

namespace vorlyn::share {

struct ScreenSharer::Impl {
    Impl(SendFunction sendFunction, ReadyFunction readyFunction, StoppedFunction stoppedFunction, bool withPointer)
        : send(std::move(sendFunction)),
          ready(std::move(readyFunction)),
          stopped(std::move(stoppedFunction)),
          drawPointer(withPointer) {}

    // Keeps `picture` as the one waiting for the sender, in place of an older one, while the share runs and is
    // ready.
    void Deposit(platform::PixelBufferRef picture);
    // The latest picture, waiting up to 100 ms for one; null when none came or the share ended. `area` is where
    // the shared display lies on the screen.
    platform::PixelBufferRef TakePicture(platform::PixelRect& area);
    // The display the stream captures and where it lies on the screen as the stream was made for it.
    void SetSharedDisplay(std::uint32_t id, const platform::PixelRect& area);
    std::pair<std::uint32_t, platform::PixelRect> SharedDisplay();

    // Ends the share; the first end by a failure tells `stopped`.
    void Fail();
    // Ends the share without telling anyone and asks its stream to stop.
    void End();

    // Runs `start` on `made` and keeps it as the share's stream unless the sender thread has ended. `made` is left
    // holding what the caller must destroy, outside this share's locks: the stream it replaced (none at first), or
    // itself once the sender thread has ended.
    template <typename StartStream>
    void KeepStream(std::unique_ptr<platform::CaptureStream>& made, StartStream&& start) {
        MutexLock lock(streamMutex);
        if (streamClosed) return;
        std::swap(stream, made);
        start(*stream);
    }
    // The sender thread ends: the stream, to be destroyed outside any handler of its own; none is kept from now on.
    std::unique_ptr<platform::CaptureStream> CloseStream();

    std::atomic<bool> running{true};
    std::atomic<bool> keyframeRequested{true};

    const SendFunction send;
    const ReadyFunction ready;
    const StoppedFunction stopped;
    const bool drawPointer;

private:
    void WakeAll();

    Mutex frameMutex;
    std::condition_variable frameChanged;
    platform::PixelBufferRef pendingFrame VORLYN_GUARDED_BY(frameMutex);
    std::uint32_t displayId VORLYN_GUARDED_BY(frameMutex) = 0;
    platform::PixelRect displayArea VORLYN_GUARDED_BY(frameMutex);

    Mutex streamMutex;
    std::unique_ptr<platform::CaptureStream> stream VORLYN_GUARDED_BY(streamMutex);
    bool streamClosed VORLYN_GUARDED_BY(streamMutex) = false;
};

// The share's sender thread: encodes the pictures the capture deposits and sends them until the share ends.
void RunSender(std::shared_ptr<ScreenSharer::Impl> impl);

}  // namespace vorlyn::share
