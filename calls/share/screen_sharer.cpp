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

void ScreenSharer::Impl::SetDisplayArea(const platform::PixelRect& area) {
    MutexLock lock(frameMutex);
    displayArea = area;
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
    running.store(false);
    WakeAll();
    MutexLock lock(streamMutex);
    if (stream) stream->Stop([](std::optional<std::string>) {});
}

std::unique_ptr<platform::CaptureStream> ScreenSharer::Impl::CloseStream() {
    MutexLock lock(streamMutex);
    streamClosed = true;
    return std::move(stream);
}

namespace {

using Impl = ScreenSharer::Impl;

platform::StreamHandlers StreamHandlersFor(const std::shared_ptr<Impl>& impl) {
    std::weak_ptr<Impl> weak = impl;
    return platform::StreamHandlers{
        .sample =
            [weak](platform::CaptureSample sample) {
                if (sample.status != platform::FrameStatus::Complete || !sample.buffer) return;
                if (const std::shared_ptr<Impl> share = weak.lock()) share->Deposit(std::move(sample.buffer));
            },
        .stopped =
            [weak](std::string error) {
                common::Logger::GetCoreLogger()->warn("[CALL-SHARE] Screen capture stopped: {}", error);
                if (const std::shared_ptr<Impl> share = weak.lock()) share->Fail();
            },
    };
}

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

// Runs once the shareable content is known: picks the display and makes and starts the share's stream.
void SetUpStream(const std::shared_ptr<Impl>& impl, platform::ScreenCaptureBackend& backend,
                 const std::optional<platform::ShareableContent>& content) {
    if (!impl->running.load()) return;
    const std::optional<platform::X11DisplayList> displays = backend.ListDisplays();
    const std::optional<platform::ShareableDisplay> display =
        content ? PickShareDisplay(content->displays, displays ? displays->mainDisplay : 0, g_selectedMonitor.load())
                : std::nullopt;
    if (!display) {
        common::Logger::GetCoreLogger()->warn("[CALL-SHARE] Grant Screen Recording permission to share your screen.");
        impl->Fail();
        return;
    }
    const std::optional<platform::StreamConfiguration> configuration = ShareStreamConfiguration(*display);
    if (!configuration) {
        impl->Fail();
        return;
    }
    platform::ContentFilter filter{.displayId = display->displayId, .excludedWindows = {}};
    if (backend.SupportsWindowExclusion()) {
        const auto self = static_cast<std::uint32_t>(::getpid());
        for (const platform::ShareableWindow& window : content->windows) {
            if (window.processId == self) filter.excludedWindows.push_back(window.windowId);
        }
    }
    impl->SetDisplayArea(DisplayArea(displays, display->displayId));

    std::string error;
    std::unique_ptr<platform::CaptureStream> stream =
        backend.CreateStream(filter, *configuration, StreamHandlersFor(impl), error);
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
        SetUpStream(impl, *backend, content);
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
