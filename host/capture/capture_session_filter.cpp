// The running capture's content filter and canvas, reached from the main thread.

#include <memory>

#include "foundation/logger.h"
#include "host/capture/host_capture_session.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"

namespace vorlyn {

// Applies capture changes to the session g_liveCapture points at, if there is one. Each free
// function loads the pointer afresh and calls a session method, which forwards to ingest_. With no
// session, the preference is still stored and a completion callback still runs, after a delay.
std::atomic<HostCaptureSession*> g_liveCapture{nullptr};

namespace {

constexpr char kNativeCaptureDetailKey[] = "VorlynNativeCaptureDetail";
constexpr auto kFilterRetryDelay = std::chrono::milliseconds(1000);

// `done` is copied into the call, so after a false return the caller still holds it for another
// try.
bool TryRefreshLiveFilter(const std::function<void()>& done) {
    HostCaptureSession* live = g_liveCapture.load(std::memory_order_acquire);
    return live != nullptr && live->RefreshContentFilter(done);
}

}  // namespace

void SetNativeCaptureDetailEnabled(bool enabled) {
    platform::Preferences::Standard().SetBool(kNativeCaptureDetailKey, enabled);
    common::Logger::GetCoreLogger()->info("[CAPTURE] Screen quality selected: {}.",
                                          enabled ? "native detail" : "balanced");
    if (HostCaptureSession* live = g_liveCapture.load(std::memory_order_acquire)) {
        live->RefreshCaptureResolution();
    }
}

void HostCaptureSession::RefreshCaptureResolution() {
    ingest_.ReconfigureDisplaySource();
}

bool HostCaptureSession::RefreshContentFilter(std::function<void()> done) {
    return ingest_.RefreshDisplaySourceFilter(std::move(done));
}

std::uint8_t HostCaptureSession::PreferredVideoCodec() const {
    // h264Only overrides negotiation: while it is set, the result is 1 whatever negotiatedCodec
    // holds.
    return videoPlane.h264Only.load() ? std::uint8_t{1} : videoPlane.negotiatedCodec.load();
}

void RebuildCaptureContentFilter() {
    if (HostCaptureSession* live = g_liveCapture.load(std::memory_order_acquire)) {
        live->RefreshContentFilter({});
    }
}

void RebuildCaptureContentFilterThen(std::function<void()> done) {
    if (TryRefreshLiveFilter(done)) {
        return;  // the display source runs `done` once the new filter is in force
    }
    // There is one retry, after 1000 ms; if that fails too, `done` runs anyway, so whatever waits
    // on it still proceeds. An empty `done` is skipped.
    auto held = std::make_shared<std::function<void()>>(std::move(done));
    platform::MainQueue::Instance().PostAfter(kFilterRetryDelay, [held] {
        if (!TryRefreshLiveFilter(*held) && *held) {
            (*held)();
        }
    });
}

}  // namespace vorlyn
