// The capture threads: display source -> prepare -> capture worker (deposit) -> ingest -> ready frames.

#include <algorithm>
#include <cstring>
#include <system_error>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/source/cursor_publisher_hooks.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/source/display_source.h"
#include "host/capture/video/frame_preparer.h"
#include "host/capture/video/video_encoder_backend.h"
#include "host/privacy/host_privacy.h"
#include "platform/clock.h"

namespace vorlyn {
namespace {

using Frame = HostCaptureSession::AppleCaptureFrame;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr auto kPrepareTakeTimeout = std::chrono::milliseconds(100);
constexpr auto kWorkerTakeTimeout = std::chrono::milliseconds(25);
constexpr auto kDeferredTakeTimeout = std::chrono::milliseconds(4);
// A resting software-routed plane has no encoder output to collect: a new capture wakes the worker.
constexpr auto kRestingTakeTimeout = std::chrono::milliseconds(250);
constexpr auto kTileSlotWait = std::chrono::milliseconds(100);
// A pacing wait is slept in slices of at most 10 ms, so the prepare thread notices a stop without
// finishing the gap.
constexpr std::int64_t kPacingSleepCapNs = 10 * kNsPerMs;
constexpr double kSlowStepMs = 50.0;
constexpr std::int64_t kRepublishPeriodNs = 100 * kNsPerMs;
constexpr std::int64_t kRefinementRepublishMs = 80;
constexpr std::int64_t kNoFrameAlarmNs = 2'000 * kNsPerMs;
constexpr std::int64_t kPrepareStatsPeriodNs = 1'000 * kNsPerMs;
constexpr int kConversionFailuresBeforeVideoOff = 3;
constexpr std::int64_t kFullComparisonPeriodNs = 1'000 * kNsPerMs;

std::int64_t NowNs() { return platform::SteadyNanoseconds(); }

double MsSince(std::int64_t startNs) { return static_cast<double>(NowNs() - startNs) / kNsPerMs; }

// The video target rate: the profile's, at most 30 in the automatic profile, within 1..60.
std::uint32_t PrepareTargetFps() {
    // The automatic cap comes before the clamp: a policy rate of 60 becomes 30 there and stays 60
    // elsewhere. A rate of 0 becomes 1, which keeps the caller's division by it valid.
    const std::int32_t profile = g_networkProfile.load();
    std::uint32_t fps = CreateStreamProfilePolicy(profile)->GetTargetFps();
    if (profile == kNetworkProfileAutomatic) {
        fps = std::min<std::uint32_t>(fps, 30);
    }
    return std::clamp<std::uint32_t>(fps, 1, 60);
}

// Per-second figures of the prepare thread.
struct PrepareStats {
    std::int64_t periodStart = 0;
    std::uint64_t frames = 0;
    double readbackMs = 0.0;
    double copyMs = 0.0;
    double convertMs = 0.0;
    double convertMaxMs = 0.0;
    std::uint64_t failures = 0;  // cumulative

    void Add(const MacVideoFramePreparer::Timing& timing) {
        ++frames;
        readbackMs += timing.readbackMs;
        copyMs += timing.copyMs;
        convertMs += timing.convertMs;
        convertMaxMs = std::max(convertMaxMs, timing.convertMs);
    }

    void ReportEverySecond(std::int64_t now) {
        if (periodStart == 0) {
            periodStart = now;
        }
        if (now - periodStart < kPrepareStatsPeriodNs) {
            return;
        }
        const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
        common::Logger::GetCoreLogger()->info(
            "[MAC-PREPARE 1s] frames={} readbackAvg={:.2f}ms copyAvg={:.2f}ms convertAvg={:.2f}ms "
            "convertMax={:.2f}ms failures={} input=BGRA output=NV12-709-video-range",
            frames, readbackMs / n, copyMs / n, convertMs / n, convertMaxMs, failures);
        *this = PrepareStats{.periodStart = now, .failures = failures};
    }
};

// Under software routing a still screen must not wake the display source every 16 ms: its timer only polls the
// displays, and a held-back composite times itself.
macdisplay::SourceOptions DisplaySourceOptions() {
    macdisplay::SourceOptions options;
    if (CurrentPlaneRouting() == PlaneRouting::SoftwareEncoder) options.tickInterval = macdisplay::kDisplayPollInterval;
    return options;
}

}  // namespace

void HostCaptureSession::QueueAppleFrame(platform::PixelBufferRef buffer, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t timestampUs, std::vector<RECT> damage,
                                         std::uint64_t generation) {
    if (!buffer || !ingest_.Running()) {
        return;
    }
    Frame frame;
    frame.pixels = std::move(buffer);
    frame.width = width;
    frame.height = height;
    frame.timestampUs = timestampUs;
    frame.generation = generation;
    frame.damage = std::move(damage);
    ingest_.PutCaptured(std::move(frame));
}

// Takes the newest captured frame at the paced rate, copies and converts it, and passes it to the
// capture worker. Frames arriving during the pacing wait merge in the mailbox, so the one taken
// carries their damage too.
void HostCaptureSession::ApplePrepareLoop() {
    const auto& log = common::Logger::GetCoreLogger();
    MacVideoFramePreparer preparer;
    PrepareStats stats;
    std::int64_t nextAllowedAt = 0;
    int conversionFailuresInARow = 0;
    bool fullDamageOwed = false;

    while (ingest_.Running()) {
        for (std::int64_t now = NowNs(); now < nextAllowedAt && ingest_.Running(); now = NowNs()) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(nextAllowedAt - now, kPacingSleepCapNs)));
        }
        if (!ingest_.Running()) {
            break;
        }
        std::optional<Frame> frame = ingest_.TakeCaptured(kPrepareTakeTimeout);
        if (!frame || frame->generation != macdisplay::Current().generation) {
            continue;
        }
        // Set before the preparation, so the time that takes counts towards the gap. At 30 fps the
        // interval is 1'000'000 / 30 = 33'333 us, times 1000 = 33'333'000 ns, which PacedGapNs
        // adapts to the current routing.
        nextAllowedAt = NowNs() + PacedGapNs(std::int64_t{1'000'000 / PrepareTargetFps()} * 1000, Routing());

        MacVideoFramePreparer::Timing timing;
        // A resting software-routed plane encodes nothing: the tile plane needs only the copy.
        frame->video =
            preparer.Prepare(frame->pixels.get(), frame->bgra, timing, videoPlane.WantsPreparedPicture(NowNs()));
        frame->pixels.reset();
        if (frame->video) {
            conversionFailuresInARow = 0;
        } else if (preparer.stage() == MacVideoFramePreparer::kStageConvertFailed) {
            ++stats.failures;
            // Only failures with no prepared picture between them add up: a success sets the
            // counter back to 0, and the third failure marks video as failed. The frame still goes
            // on if its BGRA copy is complete.
            if (++conversionFailuresInARow >= kConversionFailuresBeforeVideoOff) {
                videoPlane.videoFailed.store(true);
            }
        }
        if (!frame->video &&
            frame->bgra.size() != static_cast<std::size_t>(frame->width) * frame->height * 4) {
            fullDamageOwed = true;  // the lost frame's changes must reach the planes somehow
            continue;
        }
        // The lost rectangles are no longer known, so the next frame that gets through reports
        // everything as changed.
        if (fullDamageOwed) {
            frame->damage = WholeFrameDamage(frame->width, frame->height);
            fullDamageOwed = false;
        }

        stats.Add(timing);
        if (timing.readbackMs >= kSlowStepMs) {
            log->warn("[MAC-READBACK] lock={:.1f}ms copy={:.1f}ms convert={:.1f}ms (video repeats use prepared NV12)",
                      timing.readbackMs, timing.copyMs, timing.convertMs);
        }
        stats.ReportEverySecond(NowNs());
        ingest_.PutPrepared(std::move(*frame));
    }
}

// Deposits prepared frames into the planes and, between them, does the timed work: video recovery,
// encoder output and re-offers of a still screen. The take timeout bounds how long that work waits
// when no frame comes.
void HostCaptureSession::CaptureLoopWorker() {
    const auto& log = common::Logger::GetCoreLogger();
    const std::int64_t startedAt = NowNs();
    bool noFrameAlarmChecked = false;

    while (ingest_.Running()) {
        // The deferred check comes first, so a deferred video frame keeps the wait at 4 ms even
        // while the plane rests.
        const auto takeTimeout = videoPlane.deferredVideoFrame.load() ? kDeferredTakeTimeout
                                 : videoPlane.Resting(NowNs())        ? kRestingTakeTimeout
                                                                      : kWorkerTakeTimeout;
        std::optional<Frame> frame = ingest_.TakePrepared(takeTimeout);
        if (frame) {
            const std::int64_t depositStart = NowNs();
            DepositAppleFrame(*frame);
            const double depositMs = MsSince(depositStart);
            if (depositMs >= kSlowStepMs) {
                log->warn("[MAC-VIDEO-WORK] capture processing={:.1f}ms superseded={} (SCK callback independent)",
                          depositMs, ingest_.SupersededFrames());
            }
        }
        {
            // depositMutex is taken before videoEncodeMutex; code taking them the other way round
            // could deadlock with this thread. Both are released before the passes below.
            MutexLock deposit(depositMutex);
            std::lock_guard encode(videoPlane.videoEncodeMutex);
            videoPlane.ApplyRecoveryLocked(NowNs());
            videoPlane.DrainOutputLocked();
        }
        if (config_.ConfiguredGeneration() != macdisplay::Current().generation) {
            continue;  // a re-plan is under way
        }

        const std::int64_t now = NowNs();
        videoPlane.RunCaptureWorkerPass(now);
        // A complete tile frame is owed while one is requested or none has been sent yet. A still
        // screen may bring no capture to carry it, so the retained frame is offered again, at most
        // every 100 ms.
        const bool completeFrameOwed = fullTileFrameRequested.load() || !fullTileFrameSent.load();
        // A video keyframe needs frames only while there is an encoder to make it: without one (complete tiles)
        // the request stays until an encoder opens, and re-offering a still screen meanwhile only burns CPU.
        const bool videoKeyframeOwed = videoPlane.keyframePending.load() && videoPlane.HardwareVideoExpected();
        if ((completeFrameOwed || videoKeyframeOwed) &&
            (lastPeriodicRepublishAt == 0 || now - lastPeriodicRepublishAt >= kRepublishPeriodNs)) {
            // Stamped before the attempt, so a re-offer that finds the slot taken also waits out
            // the period.
            lastPeriodicRepublishAt = now;
            RepublishAppleTileFrame();
        }
        // ---- Tile plane refinement: re-offer the frame while degraded tiles wait for their exact pixels ----
        const std::int64_t lastDepositMs = g_lastDepositAt.load();
        // The worker's time is in ns and the deposit time in ms, hence the division. After a
        // deposit at 5'000 ms the re-offer is due from 5'080 ms; publishing it stores a new
        // deposit time and restarts the wait.
        if (tiles_.Encoder().degradedTileCount.load(std::memory_order_relaxed) >= 1 && lastDepositMs != 0 &&
            now / kNsPerMs - lastDepositMs >= kRefinementRepublishMs) {
            RepublishAppleTileFrame();
        }

        // Checked once, at the first pass that gets here after 2 s. The flag is set whether or not
        // frames came, so the message cannot repeat.
        if (!noFrameAlarmChecked && now - startedAt >= kNoFrameAlarmNs) {
            noFrameAlarmChecked = true;
            if (tiles_.IngestSequence() == 0) {
                log->error(
                    "[CAPTURE] Stream is active but NO frames have arrived in 2 s - the viewer is seeing a black "
                    "screen. This is almost always an X display that does not let this user in (DISPLAY, xhost or "
                    "the Xauthority file); fix it and RESTART Vorlyn Remote.");
                AppendLog(L"[!] No screen frames are being captured - the viewer sees black. Check that the X display "
                          L"lets this user in, then restart Vorlyn Remote.");
            }
        }
    }
}

// Compares each frame from the hand-off slot with the last one ingested and publishes it to the
// tile plane. The pixel buffer is reused through swaps with both kinds of slot, so its contents
// mean nothing until TakeTileSlot succeeds.
void HostCaptureSession::AppleIngestLoop() {
    std::vector<std::uint8_t> pixels;
    std::uint64_t lastGeneration = 0;
    std::uint64_t lastIngestedSeq = 0;
    bool chainBroken = true;  // a frame was taken but not ingested: its damage is lost
    while (ingest_.Running()) {
        const std::optional<CaptureIngestState::TileSlotInfo> taken = ingest_.TakeTileSlot(pixels, kTileSlotWait);
        if (!taken) {
            continue;
        }
        // A re-offer read before the frame in hand was retained shows the screen as it was: ingesting it would
        // put the older pixels back in place of the newer ones.
        if (taken->timestampUs == 0 && taken->captureSeq < lastIngestedSeq) {
            continue;
        }
        // Held through the whole ingest, so the canvas cannot change between this check and the
        // copies, which read its size again.
        std::shared_lock config(config_.Mutex());
        if (taken->generation == macdisplay::Current().generation && taken->width == config_.Width() &&
            taken->height == config_.Height() &&
            pixels.size() == static_cast<std::size_t>(taken->width) * taken->height * 4) {
            // The rectangles are relative to the frame handed over before, so they hold only if
            // that frame was ingested under the same plan. Otherwise nullptr makes the ingest
            // compare the whole frame.
            const bool trusted = taken->damageKnown && !chainBroken && taken->generation == lastGeneration;
            IngestAppleTilePixels(pixels, taken->timestampUs, taken->captureSeq, trusted ? &taken->damage : nullptr);
            lastIngestedSeq = std::max(lastIngestedSeq, taken->captureSeq);
            lastGeneration = taken->generation;
            chainBroken = false;
            macdisplay::MarkReady(taken->generation);  // input may use the new plan now
        } else {
            // This frame's changes never reached previousPixels, so the next frame's rectangles
            // alone would miss them.
            chainBroken = true;
        }
    }
}

// Finds the changed tiles, queues their damage, updates the two reference copies and publishes the
// pixels. The caller holds the config mutex. The copies must be updated before the swap below,
// which leaves an old slot buffer in `pixels`.
void HostCaptureSession::IngestAppleTilePixels(std::vector<std::uint8_t>& pixels, std::uint64_t timestampUs,
                                               std::uint64_t frameCaptureSerial, const std::vector<RECT>* damage) {
    const std::uint32_t width = config_.Width();
    const std::uint32_t height = config_.Height();
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (bytes == 0 || pixels.size() != bytes) {
        return;
    }
    changedTiles_.clear();
    bool wholeFrame = false;
    // With no earlier frame of this size there is nothing to compare, so all tiles are marked
    // suspect in place of computed damage.
    if (previousPixels.size() != bytes) {
        previousPixels.assign(pixels.begin(), pixels.end());
        MarkAllTilesSuspect();
        wholeFrame = true;
    } else {
        // Capture's damage covers every change it saw; a full comparison at least once a second audits it.
        const std::int64_t now = NowNs();
        // A comparison forced by missing damage restarts the period too, so the audit is due one
        // second after the last full comparison, whatever caused it.
        if (damage == nullptr || lastFullComparisonNs_ == 0 || now - lastFullComparisonNs_ >= kFullComparisonPeriodNs) {
            lastFullComparisonNs_ = now;
            AppendExactTileDamage(pixels.data(), previousPixels.data(), width, height, changedTiles_);
        } else {
            // A change outside the reported rectangles is not copied into previousPixels either,
            // so it remains as a difference that the next full comparison can find.
            AppendExactTileDamageWithin(pixels.data(), previousPixels.data(), width, height, *damage, damageMask_,
                                        changedTiles_);
        }
        // Queued before the frame is published, so no frame becomes ready while its damage is
        // still missing.
        ingest_.AppendDamage(changedTiles_);
        CopyDamagedPixels(previousPixels.data(), pixels.data(), width, height, changedTiles_);
    }

    {
        // The retained frame is the newest one ingested, published or not, so a re-offer shows the screen as it is
        // now. It was the previous one: only the changed tiles are copied into it.
        MutexLock retained(retainedMutex);
        if (wholeFrame || retainedPixels.size() != bytes) {
            retainedPixels.assign(pixels.begin(), pixels.end());
        } else {
            CopyDamagedPixels(retainedPixels.data(), pixels.data(), width, height, changedTiles_);
        }
        // Set under the same lock as the pixels, so a re-offer carries the serial that belongs to
        // them; the stale check in AppleIngestLoop depends on it.
        retainedCaptureSeq = frameCaptureSerial;
    }
    TilePlane::ReadyFrame* slot = tiles_.BeginWrite();
    if (slot == nullptr) {
        return;  // every slot is busy; the damage is published and travels with the next frame or re-offer
    }
    if (slot->pixels.size() == pixels.size()) {
        slot->pixels.swap(pixels);
    } else {
        slot->pixels.assign(pixels.begin(), pixels.end());
    }
    // Stored only when a slot was free; after a frame that found none, the refinement wait still
    // runs from the earlier deposit.
    g_lastDepositAt.store(NowNs() / kNsPerMs);
    slot->width = config_.Width();
    slot->height = config_.Height();
    slot->timestampUs = timestampUs;
    slot->captureSeq = frameCaptureSerial;
    tiles_.Publish(*slot);
}

void HostCaptureSession::PublishAppleDamage(std::vector<RECT> rects) { ingest_.AppendDamage(rects); }

// Offers the newest ingested frame again. The lock order is config, then retained, then the slot's
// own mutex inside OfferTileSlot.
void HostCaptureSession::RepublishAppleTileFrame() {
    std::shared_lock config(config_.Mutex());
    MutexLock retained(retainedMutex);
    if (retainedPixels.empty() ||
        retainedPixels.size() != static_cast<std::size_t>(config_.Width()) * config_.Height() * 4) {
        return;
    }
    // The result can be ignored: a refusal means an untaken frame is already waiting for the
    // ingest thread.
    ingest_.OfferTileSlot(retainedPixels, config_.Width(), config_.Height(), retainedCaptureSeq);
}

// Runs a member function on a thread, made by threadLauncher when one is set. The thread holds a
// plain `this`, so the session must outlive it.
std::thread HostCaptureSession::LaunchThread(void (HostCaptureSession::*body)()) {
    std::function<void()> run = [this, body] { (this->*body)(); };
    return threadLauncher ? threadLauncher(std::move(run)) : std::thread(std::move(run));
}

bool HostCaptureSession::StartCaptureThread() {
    const auto& log = common::Logger::GetCoreLogger();
    if (ingest_.Running()) {
        return true;
    }
    std::shared_ptr<platform::ScreenCaptureBackend> backend = Backend();
    if (!backend->CaptureAllowed()) {
        log->error(
            "[CAPTURE] NOT permitted to record the screen: the system will deliver no frames and the viewer would see "
            "BLACK. Check that DISPLAY names the running X display and that it lets this user in (xhost or the "
            "Xauthority file), then restart the app.");
        AppendLog(L"[!] Screen Recording permission is missing - the remote screen would be black. Check that the "
                  L"X display is reachable (DISPLAY set, access allowed), then restart Vorlyn Remote.");
        return false;
    }

    // Both come before the source and the threads: QueueAppleFrame drops frames while the flag is
    // clear, and the thread loops would end at once.
    ingest_.OpenMailboxes();
    ingest_.SetRunning(true);
    log->info(
        "[CAPTURE] Pipeline: CPU NV12 preparation, cached repeat surfaces, separate video/tile workers, nonblocking "
        "feedback.");
    config_.SetConfiguredGeneration(0);
    tiles_.RestartIngestSequence();
    fullTileFrameRequested.store(true);

    StartCursorPublisherHook();
    g_liveCapture.store(this);
    hostprivacy::SetCaptureFilterRebuildHook(&RebuildCaptureContentFilter);

    ingest_.StartDisplaySource(std::make_unique<macdisplay::Source>(
        [this](const platform::PixelBufferRef& buffer, std::uint64_t generation, std::uint64_t timestampUs,
               const std::vector<platform::PixelRect>& dirty) {
            if (!buffer) {
                return;
            }
            std::vector<RECT> damage;
            damage.reserve(dirty.size());
            for (const platform::PixelRect& r : dirty) {
                // Position and size become edges: x 100 with width 50 gives left 100 and right
                // 150, summed in 64 bits.
                damage.push_back(RECT{r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height});
            }
            QueueAppleFrame(buffer, buffer->width, buffer->height, timestampUs, std::move(damage), generation);
        },
        backend, DisplaySourceOptions()));

    try {
        prepareThread = LaunchThread(&HostCaptureSession::ApplePrepareLoop);
        captureThread = LaunchThread(&HostCaptureSession::CaptureLoopWorker);
        ingestThread = LaunchThread(&HostCaptureSession::AppleIngestLoop);
    } catch (const std::system_error& error) {
        log->error("[CAPTURE] Could not start a capture thread ({}); capture stopped.", error.what());
        StopCaptureThread();
        return false;
    }
    return true;
}

// Ends capture, and also cleans up a start in which only some threads came up. It joins the
// threads, so none of them may call it.
void HostCaptureSession::StopCaptureThread() {
    StopCursorPublisherHook();
    hostprivacy::SetCaptureFilterRebuildHook(nullptr);
    // Clears the global only if it still points to this session. A failed exchange overwrites its
    // first argument, hence the local copy.
    HostCaptureSession* self = this;
    g_liveCapture.compare_exchange_strong(self, nullptr);
    hostprivacy::Disable();

    if (ingest_.Running()) {
        common::Logger::GetCoreLogger()->info(
            "[CAPTURE] Stopping: {} frames captured, {} non-Complete samples skipped (recycled surfaces that would "
            "have painted stale pixels).",
            tiles_.IngestSequence(), ingest_.StaleSamples());
    }
    // The flag is cleared first, so a thread woken by the closing mailboxes sees it and ends its
    // loop instead of waiting again.
    ingest_.SetRunning(false);
    ingest_.CloseMailboxes();
    ingest_.StopDisplaySource();

    tiles_.WakeAllWaiters();  // no waiter misses the cleared flag
    // The capture worker offers frames to the tile slot, so it ends before the ingest thread that
    // takes them.
    for (std::thread* thread : {&prepareThread, &captureThread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    ingest_.WakeTileSlotWaiter();
    if (ingestThread.joinable()) {
        ingestThread.join();
    }

    ingest_.ClearTileSlot();
    videoPlane.ReleaseRetainedPicture();
    tiles_.FreeAllSlots();
}

}  // namespace vorlyn
