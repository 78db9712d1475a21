#include "calls/share/screen_sharer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls/share/share_display.h"
#include "calls/share/share_impl.h"
#include "foundation/logger.h"
#include "platform/selected_monitor.h"
#include "platform/x11/x11_screen_capture.h"

namespace vorlyn::share {

namespace {

constexpr auto kPictureWait = std::chrono::milliseconds(100);

}  // namespace

// How many sender threads are still running, so that a sharer can wait for them before it goes.
struct ScreenSharer::SenderThreads {
    Mutex mutex;
    std::condition_variable ended;
    int live VORLYN_GUARDED_BY(mutex) = 0;

    void Enter() {
        MutexLock lock(mutex);
        ++live;
    }
    void Leave() {
        MutexLock lock(mutex);
        --live;
        ended.notify_all();
    }
    void WaitForNone() {
        MutexLock lock(mutex);
        ended.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex) { return live == 0; });
    }
};

void ScreenSharer::Impl::Deposit(platform::PixelBufferRef picture) {
    if (!running.load() || !ready()) return;
    {
        MutexLock lock(frameMutex);
        pendingFrame = std::move(picture);  // the older picture, if any, goes back to the capture here
    }
    frameChanged.notify_one();
}

platform::PixelBufferRef ScreenSharer::Impl::TakePicture(platform::PixelRect& area) {
    MutexLock lock(frameMutex);
    frameChanged.wait_for(lock.native(), kPictureWait,
                          [this]() VORLYN_REQUIRES(frameMutex) { return pendingFrame || !running.load(); });
    area = displayArea;
    return std::exchange(pendingFrame, nullptr);
}

void ScreenSharer::Impl::SetSharedDisplay(std::uint32_t id, const platform::PixelRect& area) {
    MutexLock lock(frameMutex);
    displayId = id;
    displayArea = area;
}

std::pair<std::uint32_t, platform::PixelRect> ScreenSharer::Impl::SharedDisplay() {
    MutexLock lock(frameMutex);
    return {displayId, displayArea};
}

void ScreenSharer::Impl::WakeAll() {
    { MutexLock lock(frameMutex); }  // a waiter between its test and its wait sees the change
    frameChanged.notify_all();
}

void ScreenSharer::Impl::Fail() {
    const bool wasRunning = running.exchange(false);
    WakeAll();
    if (wasRunning && stopped) stopped();
}

void ScreenSharer::Impl::End() {
    {
        // The stream is asked to stop before the sender can see the end and close it.
        MutexLock lock(streamMutex);
        running.store(false);
        if (stream) stream->Stop([](std::optional<std::string>) {});
    }
    WakeAll();
}

std::unique_ptr<platform::CaptureStream> ScreenSharer::Impl::CloseStream() {
    MutexLock lock(streamMutex);
    streamClosed = true;
    return std::move(stream);
}

namespace {

using Impl = ScreenSharer::Impl;

// Where the display lies on the screen, for placing the pointer; empty when the backend no longer lists it.
platform::PixelRect DisplayArea(const std::optional<platform::X11DisplayList>& displays, std::uint32_t displayId) {
    if (!displays) return {};
    for (const platform::X11Monitor& monitor : displays->monitors) {
        if (monitor.id == displayId) {
            return {monitor.x, monitor.y, static_cast<std::int32_t>(monitor.width),
                    static_cast<std::int32_t>(monitor.height)};
        }
    }
    return {};
}

// The shared display is still listed but no longer where, or as large as, the stream was made for: a stream made
// for the old geometry stops (or shows the wrong part), while a new one shows the display as it is now.
bool SharedDisplayChanged(Impl& impl, platform::ScreenCaptureBackend& backend) {
    const auto [displayId, area] = impl.SharedDisplay();
    const platform::PixelRect now = DisplayArea(backend.ListDisplays(), displayId);
    return now.width > 0 && now.height > 0 && now != area;
}

void SetUpStream(const std::shared_ptr<Impl>& impl, const std::shared_ptr<platform::ScreenCaptureBackend>& backend,
                 const std::optional<platform::ShareableContent>& content);

platform::StreamHandlers StreamHandlersFor(const std::shared_ptr<Impl>& impl,
                                           const std::shared_ptr<platform::ScreenCaptureBackend>& backend) {
    std::weak_ptr<Impl> weak = impl;
    return platform::StreamHandlers{
        .sample =
            [weak](platform::CaptureSample sample) {
                if (sample.status != platform::FrameStatus::Complete || !sample.buffer) return;
                if (const std::shared_ptr<Impl> share = weak.lock()) share->Deposit(std::move(sample.buffer));
            },
        .stopped =
            [weak, backend](std::string error) {
                const std::shared_ptr<Impl> share = weak.lock();
                if (share && share->running.load() && SharedDisplayChanged(*share, *backend)) {
                    // The display was resized or moved: the share goes on with a stream made for it as it is now
                    // (the encoder follows the new picture size with a keyframe).
                    common::Logger::GetCoreLogger()->info(
                        "[CALL-SHARE] The shared display changed its size or place - capturing it anew.");
                    backend->GetShareableContent(
                        [share, backend](std::optional<platform::ShareableContent> content, std::string) {
                            SetUpStream(share, backend, content);
                        });
                    return;
                }
                common::Logger::GetCoreLogger()->warn("[CALL-SHARE] Screen capture stopped: {}", error);
                if (share) share->Fail();
            },
    };
}

// Runs once the shareable content is known: picks the display and makes and starts the share's stream, in place of
// the share's earlier stream when there is one.
void SetUpStream(const std::shared_ptr<Impl>& impl, const std::shared_ptr<platform::ScreenCaptureBackend>& backend,
                 const std::optional<platform::ShareableContent>& content) {
    if (!impl->running.load()) return;
    const std::optional<platform::X11DisplayList> displays = backend->ListDisplays();
    const std::optional<platform::ShareableDisplay> display =
        content ? PickShareDisplay(content->displays, displays ? displays->mainDisplay : 0, g_selectedMonitor.load())
                : std::nullopt;
    if (!display) {
        common::Logger::GetCoreLogger()->warn("[CALL-SHARE] No display to share: check that DISPLAY names the running X display and lets this user in.");
        impl->Fail();
        return;
    }
    const std::optional<platform::StreamConfiguration> configuration = ShareStreamConfiguration(*display);
    if (!configuration) {
        impl->Fail();
        return;
    }
    platform::ContentFilter filter{.displayId = display->displayId, .excludedWindows = {}};
    if (backend->SupportsWindowExclusion()) {
        const auto self = static_cast<std::uint32_t>(::getpid());
        for (const platform::ShareableWindow& window : content->windows) {
            if (window.processId == self) filter.excludedWindows.push_back(window.windowId);
        }
    }
    impl->SetSharedDisplay(display->displayId, DisplayArea(displays, display->displayId));

    std::string error;
    std::unique_ptr<platform::CaptureStream> stream =
        backend->CreateStream(filter, *configuration, StreamHandlersFor(impl, backend), error);
    if (!stream) {
        impl->Fail();
        return;
    }
    std::weak_ptr<Impl> weak = impl;
    impl->KeepStream(stream, [&weak](platform::CaptureStream& kept) {
        kept.Start([weak](std::optional<std::string> failure) {
            if (!failure) return;
            if (const std::shared_ptr<Impl> share = weak.lock()) share->Fail();
        });
    });
    // `stream` now holds the stream this one replaced, if any, and ends with it here.
}

}  // namespace

ScreenSharer& ScreenSharer::Instance() {
    static ScreenSharer sharer(nullptr, true);
    return sharer;
}

ScreenSharer::ScreenSharer(std::shared_ptr<platform::ScreenCaptureBackend> backend, bool drawPointer)
    : backend_(std::move(backend)), drawPointer_(drawPointer), senders_(std::make_shared<SenderThreads>()) {}

ScreenSharer::~ScreenSharer() {
    Stop();
    senders_->WaitForNone();
}

std::shared_ptr<platform::ScreenCaptureBackend> ScreenSharer::Backend() {
    MutexLock lock(mutex_);
    if (!backend_) backend_ = platform::MakeX11ScreenCaptureBackend();
    return backend_;
}

void ScreenSharer::Start(SendFunction send, ReadyFunction ready, StoppedFunction stopped) {
    Stop();
    auto impl = std::make_shared<Impl>(std::move(send), std::move(ready), std::move(stopped), drawPointer_);
    {
        MutexLock lock(mutex_);
        current_ = impl;
    }
    senders_->Enter();
    std::thread([impl, senders = senders_]() mutable {
        RunSender(std::move(impl));
        senders->Leave();
    }).detach();

    std::shared_ptr<platform::ScreenCaptureBackend> backend = Backend();
    backend->GetShareableContent([impl, backend](std::optional<platform::ShareableContent> content, std::string) {
        SetUpStream(impl, backend, content);
    });
}

void ScreenSharer::Stop() {
    std::shared_ptr<Impl> ended;
    {
        MutexLock lock(mutex_);
        ended = std::move(current_);
    }
    if (ended) ended->End();
}

bool ScreenSharer::Running() {
    MutexLock lock(mutex_);
    return current_ && current_->running.load();
}

void ScreenSharer::RequestKeyframe() {
    MutexLock lock(mutex_);
    if (current_) current_->keyframeRequested.store(true);
}

}  // namespace vorlyn::share
