/*
 * Switches the shields on and off and keeps their window ids available to other threads. The
 * shields belong to the main thread: Enable runs BuildOverlays there and waits for it, while
 * Disable posts the teardown when called from another thread. A change of the shields ends in
 * PublishIds, which copies the ids under a mutex for OverlayWindowIds; the capture hook is called
 * after that, so it can read the new list. Enable succeeds only once a factory and a hook have
 * been installed.
 */
#include "host/privacy/host_privacy.h"

#include <future>
#include <optional>
#include <thread>

#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/mutex.h"

namespace vorlyn::hostprivacy {

std::atomic<bool> g_privacyOverlayActive{false};

namespace {

std::atomic<CaptureFilterRebuildHook> g_rebuildHook{nullptr};

// State of the main thread.
struct Shields {
    std::shared_ptr<platform::ShieldWindowFactory> factory;
    std::vector<std::unique_ptr<platform::ShieldWindow>> overlays;
    bool built = false;
    // The layout the current shields were made for, so a screen notice without a real change can
    // be ignored.
    std::optional<std::vector<platform::PixelRect>> builtForFrames;
};

// The ids of the shields, copied out on the main thread so that capture never waits for it (the main thread may
// itself be waiting for capture).
struct PublishedIds {
    Mutex mutex;
    std::vector<std::uint32_t> ids VORLYN_GUARDED_BY(mutex);
    // Until SetShieldWindowFactory has run this is the id of no thread, so OnMainThread is false
    // everywhere.
    std::thread::id mainThread VORLYN_GUARDED_BY(mutex);
    bool hasFactory VORLYN_GUARDED_BY(mutex) = false;
};

// Connection threads may still switch privacy mode off at exit.
Shields& MainThreadShields() {
    // Never deleted, so exit does not destroy it under a thread still using it.
    static auto* const shields = new Shields();
    return *shields;
}

PublishedIds& Published() {
    static auto* const published = new PublishedIds();
    return *published;
}

bool OnMainThread() {
    PublishedIds& published = Published();
    MutexLock lock(published.mutex);
    return published.mainThread == std::this_thread::get_id();
}

bool HasFactory() {
    PublishedIds& published = Published();
    MutexLock lock(published.mutex);
    return published.hasFactory;
}

// Runs work on the main thread and hands back its result. A caller already on that thread runs it
// directly, because waiting there for the queue would block the thread that empties it.
bool OnMainSync(const std::function<bool()>& work) {
    if (OnMainThread()) return work();
    // Shared because a promise cannot be copied, and so that it lives until set_value has returned
    // even if the waiter has already gone on.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    platform::MainQueue::Instance().Post([work, done] { done->set_value(work()); });
    return result.get();
}

void PublishIds(const Shields& shields) {
    std::vector<std::uint32_t> ids;
    for (const auto& overlay : shields.overlays) {
        if (overlay->WindowId() >= 1) ids.push_back(overlay->WindowId());
    }
    PublishedIds& published = Published();
    MutexLock lock(published.mutex);
    published.ids = std::move(ids);
}

// Takes no lock itself, but PublishIds does, so the caller must not hold the published mutex. It
// works without a factory or shields and leaves an empty id list; the factory is kept for the next
// build.
void TearDownLocked(Shields& shields) {
    shields.builtForFrames.reset();
    if (shields.factory) shields.factory->WatchScreens({});
    shields.built = false;
    shields.overlays.clear();
    PublishIds(shields);
}

void CallRebuildHook() {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the hook in between.
    if (const CaptureFilterRebuildHook hook = g_rebuildHook.load()) hook();
}

void RebuildOnScreenChange() {
    if (!g_privacyOverlayActive.load(std::memory_order_acquire)) return;
    Shields& shields = MainThreadShields();
    if (!shields.built || !shields.factory) return;
    std::vector<platform::PixelRect> frames = shields.factory->ScreenFrames();
    if (shields.builtForFrames && *shields.builtForFrames == frames) return;
    common::Logger::GetCoreLogger()->info(
        "[PRIVACY] Display layout changed - rebuilding the overlay so no screen is left uncovered.");
    shields.overlays.clear();
    for (const platform::PixelRect& frame : frames) {
        // A monitor whose shield cannot be made stays uncovered.
        if (auto overlay = shields.factory->MakeShield(frame)) shields.overlays.push_back(std::move(overlay));
    }
    shields.builtForFrames = std::move(frames);
    PublishIds(shields);
    CallRebuildHook();
}

// All or nothing: if the third of three shields cannot be made, the first two are torn down again
// and privacy mode is refused. With the shields already built it changes nothing and reports
// success.
bool BuildOverlays() {
    Shields& shields = MainThreadShields();
    if (shields.built) return true;
    auto logger = common::Logger::GetCoreLogger();
    if (!shields.factory) return false;
    // Watching starts first, so a change while the shields are made is not missed.
    shields.factory->WatchScreens(&RebuildOnScreenChange);
    std::vector<platform::PixelRect> frames = shields.factory->ScreenFrames();
    for (const platform::PixelRect& frame : frames) {
        std::unique_ptr<platform::ShieldWindow> overlay = shields.factory->MakeShield(frame);
        if (!overlay) {
            logger->error("[PRIVACY] Could not create the overlay window - privacy mode refused.");
            TearDownLocked(shields);
            return false;
        }
        shields.overlays.push_back(std::move(overlay));
    }
    if (shields.overlays.empty()) {
        logger->error("[PRIVACY] No screens to cover - privacy mode refused.");
        TearDownLocked(shields);
        return false;
    }
    shields.builtForFrames = std::move(frames);
    shields.built = true;
    PublishIds(shields);
    return true;
}

}  // namespace

void SetShieldWindowFactory(std::shared_ptr<platform::ShieldWindowFactory> factory) {
    {
        PublishedIds& published = Published();
        MutexLock lock(published.mutex);
        published.mainThread = std::this_thread::get_id();
        published.hasFactory = factory != nullptr;
    }
    Shields& shields = MainThreadShields();
    // Runs while the old factory is still in place, because the screen watch is cancelled through
    // it.
    TearDownLocked(shields);
    shields.factory = std::move(factory);
}

bool Enable() {
    if (g_privacyOverlayActive.load(std::memory_order_acquire)) return true;
    if (g_rebuildHook.load() == nullptr) {
        common::Logger::GetCoreLogger()->error(
            "[PRIVACY] The capture pipeline has not registered its filter rebuild hook - refusing, because the "
            "overlay would be captured and the remote operator would go blind.");
        return false;
    }
    // Without a factory nothing could run the build on the main thread.
    if (!HasFactory()) {
        common::Logger::GetCoreLogger()->error("[PRIVACY] Could not create the overlay window - privacy mode refused.");
        return false;
    }
    if (!OnMainSync(&BuildOverlays)) return false;
    // Set only once the shields exist and their ids are published, so a refused build leaves the
    // mode off.
    g_privacyOverlayActive.store(true);
    CallRebuildHook();
    common::Logger::GetCoreLogger()->info(
        "[PRIVACY] Privacy mode ON - this computer's screens are blanked locally; the viewer keeps seeing the real "
        "desktop.");
    return true;
}

void Disable() {
    // Of several calls at once only one sees true, so the hook and the log line come once per
    // switch-off.
    const bool wasOn = g_privacyOverlayActive.exchange(false);
    const CaptureFilterRebuildHook hook = wasOn ? g_rebuildHook.load() : nullptr;
    auto tearDown = [hook] {
        TearDownLocked(MainThreadShields());
        if (hook != nullptr) hook();
    };
    if (OnMainThread()) {
        tearDown();
    } else {
        platform::MainQueue::Instance().Post(tearDown);
    }
    if (wasOn) common::Logger::GetCoreLogger()->info("[PRIVACY] Privacy mode OFF - the overlay is down.");
}

std::vector<std::uint32_t> OverlayWindowIds() {
    PublishedIds& published = Published();
    MutexLock lock(published.mutex);
    return published.ids;
}

void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook) { g_rebuildHook.store(hook); }

CaptureFilterRebuildHook CaptureFilterRebuild() { return g_rebuildHook.load(); }

bool IsActive() { return g_privacyOverlayActive.load(std::memory_order_acquire); }

bool CursorsBlanked() { return false; }

void RestoreCursorsIfOrphaned() {}

}  // namespace vorlyn::hostprivacy
