#pragma once

// Presents this machine's screen in a call or meeting: one display captured at up to 10 pictures a second, 1280
// pixels wide, this application's own windows left out and the pointer drawn in; each picture encoded as VP8 on
// a sender thread of the share's own and handed to the caller's send function as one "SHR " message (the camera
// header, then the VP8 bytes). Only the latest captured picture waits for the sender.
//
// There is one process-wide sharer (Instance()). Failures arrive through the `stopped` function given to Start:
// no display to share, a stream that cannot be made or started or stops on its own, an encoder that cannot be
// opened. A refused send ends the share quietly.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mutex.h"
#include "platform/screen_capture.h"

namespace vorlyn::share {

class ScreenSharer {
public:
    // One whole message; true when it was accepted.
    using SendFunction = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;
    // True while pictures may be produced and sent.
    using ReadyFunction = std::function<bool()>;
    // The share ended by a failure.
    using StoppedFunction = std::function<void()>;

    // The process-wide sharer: the X server named by DISPLAY, with its pointer.
    static ScreenSharer& Instance();

    // A sharer of its own on `backend` (made from DISPLAY on first use when null); `drawPointer` draws the pointer
    // of the X server named by DISPLAY into the pictures.
    ScreenSharer(std::shared_ptr<platform::ScreenCaptureBackend> backend, bool drawPointer);
    // Stops the share and waits for its sender thread to end.
    ~ScreenSharer();
    ScreenSharer(const ScreenSharer&) = delete;
    ScreenSharer& operator=(const ScreenSharer&) = delete;

    // Begins a new share, stopping any share in progress first. `stopped` may be empty; it may run on any thread,
    // this call's included.
    void Start(SendFunction send, ReadyFunction ready, StoppedFunction stopped);
    // Ends the share in progress, if any, without calling its `stopped`. Does not wait for the sender thread.
    void Stop();
    // A share exists and has not ended.
    bool Running();
    // The next picture of the share in progress, if any, is a keyframe.
    void RequestKeyframe();

    struct Impl;
    struct SenderThreads;

private:
    std::shared_ptr<platform::ScreenCaptureBackend> Backend();

    Mutex mutex_;
    std::shared_ptr<Impl> current_ VORLYN_GUARDED_BY(mutex_);
    std::shared_ptr<platform::ScreenCaptureBackend> backend_ VORLYN_GUARDED_BY(mutex_);
    const bool drawPointer_;
    const std::shared_ptr<SenderThreads> senders_;
};

}  // namespace vorlyn::share
