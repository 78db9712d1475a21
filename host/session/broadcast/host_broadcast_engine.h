#pragma once

// The host-wide broadcast engine: one capture session for however many viewers watch. It runs the capture pipeline
// from the first registered viewer connection to the last, encodes tile frames on its tile worker and publishes the
// latest one for every connection to copy, runs the thread that applies remote input, settles the video codec that
// all viewers share and chooses the connection whose network feedback steers the capture session.
//
// Locks: the engine mutex (viewer count, running, start and stop), the frame mutex (the publication slot) and the
// codec mutex (codec policy, telemetry order, feedback owner and the capture session's per-viewer video
// registration). A connection takes the codec mutex and the engine mutex one after the other, never nested; start
// and stop take the frame mutex and the codec mutex inside the engine mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "host/capture/host_capture_session.h"
#include "host/session/broadcast/codec_policy.h"
#include "host/session/broadcast/publication_slot.h"
#include "host/session/broadcast/telemetry_order.h"
#include "platform/mutex.h"
#include "platform/screen_capture.h"

namespace vorlyn::hostbroadcast {

class HostBroadcastEngine;

// The publication slot as a send loop sees it while it holds the frame mutex.
class Publication {
public:
    const FrameHeader& Header() const { return slot_.header; }
    const std::vector<std::uint8_t>& Payload() const { return slot_.payload; }
    std::uint64_t FrameNumber() const { return slot_.frameNumber; }
    std::uint32_t Epoch() const { return slot_.epoch; }
    bool FrameWanted() const { return slot_.frameWanted; }
    std::int64_t PublishedAtNs() const { return slot_.publishedAtNs; }
    // Marks the next frame wanted, notes the request time and wakes the tile worker.
    void WantNextFrame();

private:
    friend class HostBroadcastEngine;
    Publication(PublicationSlot& slot, HostBroadcastEngine& engine) : slot_(slot), engine_(engine) {}

    PublicationSlot& slot_;
    HostBroadcastEngine& engine_;
};

struct PublicationStats {
    std::uint64_t frameNumber = 0;
    std::uint64_t publications = 0;
    std::uint64_t idleRounds = 0;
    std::uint64_t abandonedFrames = 0;
};

class HostBroadcastEngine {
public:
    // A published frame nobody took for longer than this, while no tile bytes are unacknowledged, is abandoned.
    static constexpr std::int64_t kLatchStuckMs = 5000;
    // Least time between two viewers' keyframe requests passed to the capture session.
    static constexpr std::int64_t kViewerKeyframeGapNs = 250'000'000;

    // What tests replace; every empty member means the real thing.
    struct Hooks {
        std::function<std::int64_t()> steadyNowNs;
        // Starts one of the engine's two threads; may throw std::system_error as std::thread does.
        std::function<std::thread(std::function<void()>)> threadLauncher;
        // One tile frame into header and payload; true when one was produced. Empty: the capture session's
        // maintenance frame with hand-offs only, the latest ready frame, then any maintenance frame.
        std::function<bool(HostCaptureSession&, FrameHeader&, std::vector<std::uint8_t>&)> encodeTileFrame;
    };

    // The capture session captures through `backend`; none means the X server named by DISPLAY.
    explicit HostBroadcastEngine(std::shared_ptr<platform::ScreenCaptureBackend> backend = nullptr, Hooks hooks = {});
    // Stops whatever runs. The process's engine is never destroyed.
    ~HostBroadcastEngine();
    HostBroadcastEngine(const HostBroadcastEngine&) = delete;
    HostBroadcastEngine& operator=(const HostBroadcastEngine&) = delete;

    // ---- Viewer connections; the id is the connection's socket descriptor ----
    // Admission: codec policy entry, per-viewer video, telemetry order and feedback owner.
    void RegisterConnection(std::uint64_t id);
    // After the connection's handshake wait: an unreported codec counts as H.264 only, the codec is settled, and
    // the viewer is counted; the first one starts the pipeline, later ones get a complete tile frame. When the
    // pipeline cannot start the viewer is refused: its registration is undone and an error returned.
    std::expected<void, common::Error> FinishRegistration(std::uint64_t id, bool viaRelay);
    // Teardown: undoes the registration; the last viewer stops the pipeline. Unknown ids change nothing.
    void UnregisterConnection(std::uint64_t id);
    // A viewer's keyframe request: a complete tile frame while the pipeline runs. Requests from every viewer are
    // coalesced to one per kViewerKeyframeGapNs (a request inside the gap shares the keyframe just asked for, and
    // the capture session throttles further); true when this one was passed on.
    bool RequestKeyframe();
    // A viewer's decoder report; true when the capture session now prefers HEVC.
    bool ReportVideoCodec(std::int32_t id, bool hevcCapable);
    // The connection whose send timings steer the capture session; -1 when none.
    std::int32_t FeedbackOwner() const { return feedbackOwner_.load(); }

    // ---- Send loops ----
    void AddSender() { senders_.fetch_add(1); }
    void RemoveSender() { senders_.fetch_sub(1); }
    // A sender whose desktop stream is paused (call or meeting only) counts in both.
    void AddPausedSender() { pausedSenders_.fetch_add(1); }
    void RemovePausedSender() { pausedSenders_.fetch_sub(1); }

    // Runs `act(Publication&)` under the frame mutex and returns its result. Copy out, never write to a socket.
    template <typename Act>
    decltype(auto) WithPublication(Act&& act) VORLYN_EXCLUDES(frameMutex_) {
        MutexLock lock(frameMutex_);
        Publication view(slot_, *this);
        return std::forward<Act>(act)(view);
    }
    // Waits on the frame-ready condition, at most `limit`, until `wake(const Publication&)` holds, then runs
    // `act(Publication&)` as WithPublication does, whether or not it woke.
    template <typename Wake, typename Act>
    decltype(auto) WaitForPublication(std::chrono::milliseconds limit, Wake&& wake, Act&& act)
        VORLYN_EXCLUDES(frameMutex_) {
        MutexLock lock(frameMutex_);
        Publication view(slot_, *this);
        frameReady_.wait_for(lock.native(), limit, [&]() VORLYN_REQUIRES(frameMutex_) {
            return wake(std::as_const(view));
        });
        return std::forward<Act>(act)(view);
    }
    // Wakes every waiter of the frame-ready condition: an access unit arrived, or a connection ends.
    void WakeFrameWaiters();

    HostCaptureSession& Capture() { return capture_; }
    bool Running() const;
    int ViewerCount() const;
    PublicationStats Stats() const;

    // Stops the pipeline and both engine threads whatever the viewer count; connections still running notice their
    // shut sockets on their own.
    void Shutdown();

private:
    friend class Publication;
    struct WorkerState;

    std::int64_t NowNs() const;
    std::thread LaunchThread(std::function<void()> body);

    // Codec mutex held.
    void SettleCodecLocked() VORLYN_REQUIRES(codecMutex_);
    // The codec-mutex part of unregistration; false when the id was not registered.
    bool ForgetConnection(std::uint64_t id) VORLYN_EXCLUDES(codecMutex_);

    // Engine mutex held.
    bool StartForNewViewer(bool viaRelay) VORLYN_REQUIRES(engineMutex_);
    void StopPipelineLocked() VORLYN_REQUIRES(engineMutex_);
    // Ends the tile worker, the capture and the remote-interaction thread; shared by stop, shutdown and a start
    // that failed halfway.
    void HaltLocked() VORLYN_REQUIRES(engineMutex_);
    void WakeAllWaiters() VORLYN_EXCLUDES(frameMutex_);

    // The tile worker.
    void RunTileWorker();
    bool AllSendersPaused() const;
    bool Resting() const;  // the video plane rests under software routing: waits may be long
    void FollowNetworkProfile(WorkerState& state);
    bool AwaitWantedFrame() VORLYN_EXCLUDES(frameMutex_);
    void EncodeAndPublish(WorkerState& state) VORLYN_EXCLUDES(frameMutex_);
    bool EncodeTileFrame(FrameHeader& header);
    void PaceRound(WorkerState& state, std::int64_t roundStartNs);

    const Hooks hooks_;

    mutable Mutex engineMutex_;
    int viewerCount_ VORLYN_GUARDED_BY(engineMutex_) = 0;
    bool running_ VORLYN_GUARDED_BY(engineMutex_) = false;
    std::optional<std::int64_t> viewerKeyframeAt_ VORLYN_GUARDED_BY(engineMutex_);  // the last one passed on

    std::atomic<int> senders_{0};
    std::atomic<int> pausedSenders_{0};

    HostCaptureSession capture_;

    mutable Mutex frameMutex_;
    std::condition_variable frameReady_;
    std::condition_variable workerWake_;
    PublicationSlot slot_ VORLYN_GUARDED_BY(frameMutex_);

    std::atomic<bool> interactionRun_{false};
    std::thread interactionThread_ VORLYN_GUARDED_BY(engineMutex_);
    std::atomic<bool> workerRun_{false};
    std::thread tileWorker_ VORLYN_GUARDED_BY(engineMutex_);
    std::vector<std::uint8_t> encodeBuffer_;  // tile worker only

    mutable Mutex codecMutex_;
    sharedvideo::CodecPolicy codecPolicy_ VORLYN_GUARDED_BY(codecMutex_);
    sharedvideo::TelemetryOrder telemetryOrder_ VORLYN_GUARDED_BY(codecMutex_);
    std::atomic<std::int32_t> feedbackOwner_{-1};  // written under the codec mutex
};

// The process's engine, made on first use and never destroyed.
HostBroadcastEngine& Engine();

}  // namespace vorlyn::hostbroadcast

namespace vorlyn {

// Stops the host pipeline at termination, whatever the number of viewers.
void ShutdownHostBroadcast();

}  // namespace vorlyn
