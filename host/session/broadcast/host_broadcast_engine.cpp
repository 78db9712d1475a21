/*
 * Drives the capture pipeline by counting viewers. A connection registers, finishes its
 * registration after the handshake wait and unregisters at the end; the first to finish starts the
 * threads and the last to leave stops them. Send loops take frames from the publication slot and
 * mark the next one wanted there, which wakes the tile worker. Stop, shutdown, destruction and a
 * failed start share one halting routine, which skips a thread that is not running.
 */
#include "host/session/broadcast/host_broadcast_engine.h"

#include <system_error>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/video/native_video_encoder.h"
#include "host/session/interaction/remote_interaction_loop.h"
#include "host/session/interaction/remote_interaction_queue.h"
#include "platform/clock.h"

namespace vorlyn::hostbroadcast {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// The connection id as the send loops read the feedback owner: the socket descriptor.
std::int32_t OwnerOf(std::optional<std::uint64_t> id) { return id ? static_cast<std::int32_t>(*id) : -1; }

}  // namespace

// The caller holds the frame mutex through WithPublication or WaitForPublication, so it must not
// be locked again here.
void Publication::WantNextFrame() {
    slot_.frameWanted = true;
    slot_.requestedAtNs = engine_.NowNs();
    engine_.workerWake_.notify_all();
}

HostBroadcastEngine::HostBroadcastEngine(std::shared_ptr<platform::ScreenCaptureBackend> backend, Hooks hooks)
    : hooks_(std::move(hooks)), capture_(std::move(backend)) {}

// Both threads have to be joined before the members go, since destroying a joinable std::thread
// terminates the process.
HostBroadcastEngine::~HostBroadcastEngine() {
    MutexLock lock(engineMutex_);
    running_ = false;
    HaltLocked();
}

std::int64_t HostBroadcastEngine::NowNs() const {
    return hooks_.steadyNowNs ? hooks_.steadyNowNs() : platform::SteadyNanoseconds();
}

std::thread HostBroadcastEngine::LaunchThread(std::function<void()> body) {
    return hooks_.threadLauncher ? hooks_.threadLauncher(std::move(body)) : std::thread(std::move(body));
}

// ---- Viewer connections ----

void HostBroadcastEngine::RegisterConnection(std::uint64_t id) {
    MutexLock lock(codecMutex_);
    codecPolicy_.Add(id);
    capture_.RegisterViewerVideo(id);
    telemetryOrder_.Add(id);
    feedbackOwner_.store(OwnerOf(telemetryOrder_.First()));
}

std::expected<void, common::Error> HostBroadcastEngine::FinishRegistration(std::uint64_t id, bool viaRelay) {
    {
        // This lock ends before the engine mutex is taken. StartForNewViewer locks the codec mutex
        // inside the engine mutex, so nesting them the other way round here could deadlock.
        MutexLock lock(codecMutex_);
        codecPolicy_.FinishHandshake(id);
        SettleCodecLocked();
    }
    {
        MutexLock lock(engineMutex_);
        ++viewerCount_;
        if (running_) {
            capture_.RequestTileKeyframe();
            return {};
        }
        if (StartForNewViewer(viaRelay)) {
            return {};
        }
        --viewerCount_;
    }
    // Runs after the engine mutex is released, for the same lock order. With the id gone, a later
    // UnregisterConnection returns early and does not lower the count a second time.
    ForgetConnection(id);
    return common::Fail(common::ErrorCode::NotReady, "The capture pipeline could not start.");
}

void HostBroadcastEngine::UnregisterConnection(std::uint64_t id) {
    if (!ForgetConnection(id)) {
        return;
    }
    MutexLock lock(engineMutex_);
    // Never below 0: a shutdown zeroed the count under connections that unregister later.
    if (viewerCount_ > 0) {
        --viewerCount_;
    }
    if (viewerCount_ == 0) {
        StopPipelineLocked();
    }
}

bool HostBroadcastEngine::ForgetConnection(std::uint64_t id) {
    MutexLock lock(codecMutex_);
    capture_.RemoveViewerVideo(id);
    const bool known = codecPolicy_.Remove(id);
    // Read before the removal, because afterwards the order can no longer tell whether the leaving
    // connection was the one steering the capture session.
    const std::optional<std::uint64_t> first = telemetryOrder_.First();
    telemetryOrder_.Remove(id);
    if (first == id) {
        capture_.ResetNetworkTelemetry();
        const std::int32_t previous = feedbackOwner_.load();
        const std::int32_t next = OwnerOf(telemetryOrder_.First());
        feedbackOwner_.store(next);
        common::Logger::GetCoreLogger()->info("[BROADCAST] Network feedback owner changed {} -> {}.", previous, next);
    }
    return known;
}

bool HostBroadcastEngine::RequestKeyframe() {
    MutexLock lock(engineMutex_);
    if (!running_) return false;
    const std::int64_t now = NowNs();
    // The gap runs from the last request passed on, not from the last one received, so a stream of
    // refused requests cannot postpone the next keyframe. Requests at 0, 100 and 260 ms are passed
    // on, refused and passed on.
    if (viewerKeyframeAt_ && now - *viewerKeyframeAt_ < kViewerKeyframeGapNs) return false;
    viewerKeyframeAt_ = now;
    capture_.RequestKeyframeFromClient();
    return true;
}

bool HostBroadcastEngine::ReportVideoCodec(std::int32_t id, bool hevcCapable) {
    MutexLock lock(codecMutex_);
    codecPolicy_.Report(static_cast<std::uint64_t>(static_cast<std::int64_t>(id)), hevcCapable);
    // Settled before the preference is read, so that the answer follows this report.
    SettleCodecLocked();
    return capture_.PreferredVideoCodec() == kVideoCodecHevc;
}

void HostBroadcastEngine::SettleCodecLocked() { capture_.videoPlane.SettleCodec(codecPolicy_.SettledCodec()); }

void HostBroadcastEngine::WakeFrameWaiters() {
    MutexLock lock(frameMutex_);
    frameReady_.notify_all();
}

bool HostBroadcastEngine::Running() const {
    MutexLock lock(engineMutex_);
    return running_;
}

int HostBroadcastEngine::ViewerCount() const {
    MutexLock lock(engineMutex_);
    return viewerCount_;
}

PublicationStats HostBroadcastEngine::Stats() const {
    MutexLock lock(frameMutex_);
    return {slot_.frameNumber, slot_.publications, slot_.idleRounds, slot_.abandonedFrames};
}

// ---- Start and stop ----

bool HostBroadcastEngine::StartForNewViewer(bool viaRelay) {
    {
        MutexLock frame(frameMutex_);
        slot_.StartOver();
    }

    capture_.PrepareFreshViewerSession();
    capture_.videoPlane.encoderOpenPending.store(true);
    capture_.broadcastFigures.codecDeadlineIdle.store(false);
    capture_.videoPlane.codecKnown.store(false);
    // An absolute steady time in nanoseconds, hence the conversion of the wait from milliseconds.
    capture_.videoPlane.codecWaitDeadline.store(NowNs() + HostCaptureSession::kVideoCodecWaitMs * kNsPerMs);
    {
        MutexLock codec(codecMutex_);
        // FinishRegistration has already settled the codec, but the video plane's codec state was
        // reset just above, so it is handed over again.
        SettleCodecLocked();
    }
    g_bulkTransferHoldUntilMs.store(0);

    capture_.Initialize();
    capture_.StartCaptureThread();
    if (viaRelay) {
        capture_.broadcastFigures.relayed.store(true);
    }

    RemoteInteractionQueue::Instance().Reset();
    const auto& log = common::Logger::GetCoreLogger();
    const char* starting = "remote-interaction";
    try {
        // Raised before the launch; otherwise the new thread could find the flag still false and
        // end at once. The worker's flag below follows the same order.
        interactionRun_.store(true);
        interactionThread_ = LaunchThread([this] { RunRemoteInteractionLoop(interactionRun_); });
        starting = "tile worker";
        workerRun_.store(true);
        tileWorker_ = LaunchThread([this] { RunTileWorker(); });
    } catch (const std::system_error& error) {
        log->error("[BROADCAST] Could not start the {} thread ({}); capture pipeline left stopped.", starting,
                   error.what());
        // Works for either failure: a thread that never started is not joinable, so its join is
        // skipped, while one already running is ended.
        HaltLocked();
        RemoteInteractionQueue::Instance().Reset();
        return false;
    }
    running_ = true;
    return true;
}

void HostBroadcastEngine::StopPipelineLocked() {
    running_ = false;
    HaltLocked();
    RemoteInteractionQueue::Instance().Reset();
    g_networkProfile.store(kNetworkProfileAutomatic);
    common::Logger::GetCoreLogger()->info("[BROADCAST] Last viewer left - capture pipeline stopped.");
}

// The worker is joined before the capture stops, so it never encodes from a stopped session. Both
// joins happen with the engine mutex held, so neither thread may call a method that takes it, such
// as Running or ViewerCount, or the join would never return.
void HostBroadcastEngine::HaltLocked() {
    workerRun_.store(false);
    WakeAllWaiters();
    if (tileWorker_.joinable()) {
        tileWorker_.join();
    }
    capture_.StopCaptureThread();
    interactionRun_.store(false);
    RemoteInteractionQueue::Instance().Stop();
    if (interactionThread_.joinable()) {
        interactionThread_.join();
    }
}

void HostBroadcastEngine::WakeAllWaiters() {
    // Under the frame mutex, so that no waiter misses the cleared run flag between its test and its wait.
    MutexLock lock(frameMutex_);
    workerWake_.notify_all();
    frameReady_.notify_all();
}

void HostBroadcastEngine::Shutdown() {
    common::Logger::GetCoreLogger()->info("[BROADCAST] Shutting down the host pipeline.");
    MutexLock lock(engineMutex_);
    // Connections that unregister later find 0 and run the stop again, which then has no thread
    // left to join.
    viewerCount_ = 0;
    running_ = false;
    HaltLocked();
}

HostBroadcastEngine& Engine() {
    // Only the pointer is static, so no destructor runs at process exit and threads still alive
    // then keep a valid engine.
    static HostBroadcastEngine* const engine = new HostBroadcastEngine();
    return *engine;
}

}  // namespace vorlyn::hostbroadcast

namespace vorlyn {

void ShutdownHostBroadcast() { hostbroadcast::Engine().Shutdown(); }

}  // namespace vorlyn
