/*
 * Streams the host's desktop to one viewer connection until the connection or the app stops or a
 * write fails. Each round sends a changed display status, follows the video state, pauses for
 * calls, waits for work, sends pending video units and then at most one tile frame, or a
 * keep-alive if there is no tile. The tile frame is chosen and copied under the engine's frame
 * mutex but written later under the connection's send mutex, so epoch and pause state are checked
 * again just before the write. Frame numbers and chain flags record what the viewer can still
 * build on.
 */
#include "host/session/send_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/host_globals.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/profile/plane_routing.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/source/display_snapshot.h"
#include "host/capture/video/parameter_sets.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/connection_state.h"
#include "host/session/pacing_bucket.h"
#include "host/session/poster_decision.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/keep_alive.h"
#include "host/session/stream/notice_record.h"
#include "host/session/tile_resync.h"
#include "host/session/video_records.h"
#include "host/session/video_window.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr auto kFrameWait = 50ms;
constexpr auto kCallPauseSleep = 100ms;
constexpr std::int64_t kPosterHoldLimitMs = 4000;
// Stands in for the size of the last tile keyframe until the first one is copied; it feeds the
// resync gap.
constexpr std::size_t kInitialPosterBytes = 262'144;
constexpr std::int64_t kIdrRequestGapNs = 500 * kNsPerMs;
constexpr std::int64_t kKeepAliveGapNs = 8 * kNsPerMs;
// Under software routing an idle link is kept alive once a second: the viewer's inactivity watchdog allows 15 s,
// and twenty records a second were most of what a still or barely changing screen sent.
constexpr std::int64_t kSoftwareKeepAliveGapNs = kNsPerSecond;
constexpr std::int64_t kBackgroundTileGapNs = kNsPerSecond;
constexpr double kSlowWriteMs = 250.0;
constexpr std::uint32_t kMinByteGateLimit = 262'144;
// With 2 ms per sleep this bounds the byte gate to about half a second (249 x 2 = 498 ms), plus
// scheduling delay.
constexpr int kMaxByteGateSleeps = 249;
constexpr auto kByteGateSleep = 2ms;

const std::shared_ptr<spdlog::logger>& SendLoopLog() { return common::Logger::GetCoreLogger(); }

double MillisecondsSince(std::int64_t startNs, std::int64_t endNs) {
    return static_cast<double>(endNs - startNs) / static_cast<double>(kNsPerMs);
}

std::uint64_t KiB(std::uint64_t bytes) { return bytes / 1024; }

// Withheld means the predicate declined and nothing was written; callers keep the connection,
// whereas Failed ends it for status, video and tile writes.
enum class WriteResult { Written, Failed, Withheld };

struct WriteOutcome {
    WriteResult result = WriteResult::Failed;
    double lockMs = 0.0;
    double writeMs = 0.0;
    int error = 0;

    bool Ok() const { return result == WriteResult::Written; }
    // Waiting for the mutex counts too: 100 ms of lock wait and 160 ms of writing make 260 ms,
    // which is slow.
    bool Slow() const { return lockMs + writeMs >= kSlowWriteMs; }
};

// One whole record under the connection's send mutex; `mayWrite`, asked under it, can withhold the record.
template <typename MayWrite>
WriteOutcome WriteRecord(HostConnectionState& connection, std::span<const std::uint8_t> record, MayWrite&& mayWrite) {
    WriteOutcome outcome;
    const std::int64_t lockStart = platform::SteadyNanoseconds();
    std::lock_guard send(connection.sendMutex);
    const std::int64_t writeStart = platform::SteadyNanoseconds();
    outcome.lockMs = MillisecondsSince(lockStart, writeStart);
    // Asked only once the mutex is held, since a pause or epoch change may have happened while
    // this thread waited for it.
    if (!mayWrite()) {
        outcome.result = WriteResult::Withheld;
        return outcome;
    }
    // SendAllBytes can refuse without making a system call; clearing errno keeps an older error
    // from being reported as this write's.
    errno = 0;
    outcome.result = SendAllBytes(connection.fd, record.data(), record.size()) ? WriteResult::Written
                                                                                : WriteResult::Failed;
    outcome.error = errno;
    outcome.writeMs = MillisecondsSince(writeStart, platform::SteadyNanoseconds());
    return outcome;
}

WriteOutcome WriteRecord(HostConnectionState& connection, std::span<const std::uint8_t> record) {
    return WriteRecord(connection, record, [] { return true; });
}

// The outcome of looking at the publication slot in one round.
struct TileTake {
    bool leave = false;             // running or g_appRunning cleared
    bool skipRound = false;         // no tile and no video this round
    bool requestKeyframe = false;   // ask the engine for a complete tile frame once the frame mutex is released
};

// The state of one connection's sender. The members have no lock of their own, so they belong to
// the thread that calls Run; what other threads change is read through atomics, the capture
// session or the engine.
class SendLoop {
public:
    SendLoop(HostConnectionState& connection, hostbroadcast::HostBroadcastEngine& engine)
        : connection_(connection),
          engine_(engine),
          capture_(engine.Capture()),
          connId_(static_cast<std::uint64_t>(static_cast<std::int64_t>(connection.fd))),
          label_(connection.label),
          epoch_(capture_.videoPlane.videoEpoch.load()) {
        const std::int64_t now = NowNs();
        // Counting from now makes a connection that starts in a background tab wait a full second
        // for its first tile frame.
        lastTileWriteNs_ = now;
        // Backdated by one second, so the first resync request has that much of its gap already
        // behind it.
        lastResyncNs_ = now - kNsPerSecond;
        keepAliveNs_ = now;
        statsStartNs_ = now;
    }

    void Run() {
        // The callback lets a new video unit end the wait for a tile publication. It captures the
        // engine rather than this object, so it does not dangle when the loop is destroyed before
        // the capture session.
        capture_.SetVideoAuNotify([&engine = engine_] { engine.WakeFrameWaiters(); });
        while (g_appRunning.load() && connection_.running.load()) {
            if (!SendDisplayStatus()) break;
            FollowVideoState();
            // While held, the loop still comes round about every 100 ms, so display status and
            // video epoch are followed during the pause.
            if (HoldForCall()) {
                std::this_thread::sleep_for(kCallPauseSleep);
                continue;
            }
            ResumeAfterCall();

            // Cleared each round, so a copy left from an earlier round cannot be written again.
            haveCopy_ = false;
            const TileTake take = WaitAndTakeTile();
            if (take.requestKeyframe) engine_.RequestKeyframe();
            if (take.leave) break;
            // Video goes out before the copied tile, so a large tile frame does not delay units
            // that are already waiting.
            if (!take.skipRound && !SendVideo()) {
                SendLoopLog()->warn("{}: viewer disconnected during video send", label_);
                break;
            }
            if (!haveCopy_) {
                SendKeepAliveWhenIdle();
                continue;
            }
            if (!WriteTileFrame()) break;
        }
        // Balances AddPausedSender when the loop ends during a pause and ResumeAfterCall no longer
        // runs.
        if (paused_) engine_.RemovePausedSender();
    }

private:
    // The capture session's clock, so that its delivery record's times compare with ours.
    std::int64_t NowNs() const {
        return capture_.steadyNowNs != nullptr ? capture_.steadyNowNs() : platform::SteadyNanoseconds();
    }
    std::uint32_t CaptureEpoch() const { return capture_.videoPlane.videoEpoch.load(); }
    ViewerVideoDeliveryInfo Delivery() const { return capture_.ViewerVideoDelivery(connId_); }
    bool FeedbackOwner() const { return engine_.FeedbackOwner() == connection_.fd; }
    bool NoTileWritten() const { return lastWrittenAny_ == 0; }
    // The newest publication this loop has dealt with: written, retired, discarded or passed over.
    std::uint64_t NewestHandled() const { return std::max(lastWritten_, lastPassed_); }

    // A participant of a call or meeting sees the desktop only while the host presents and it can show a share.
    bool MustPauseForCall() const {
        if (!connection_.meetingOrCall.load()) return false;
        return !(hostcall::CallRegistry::Instance().PresenterId() == hostcall::CallRegistry::kHostMember &&
                 connection_.shareCapable.load());
    }

    std::uint32_t MaxBytesPerSecond() {
        const std::int32_t profile = g_networkProfile.load();
        // The policy is rebuilt only when the network profile changes, so a change takes effect at
        // the next pacing or resync calculation without a reconnect.
        if (!policy_ || profile != policyProfile_) {
            policy_ = CreateStreamProfilePolicy(profile);
            policyProfile_ = profile;
        }
        return policy_->GetMaxBytesPerSecond();
    }

    // ---- Display status ----
    bool SendDisplayStatus() {
        if (!connection_.displayNoticesWanted.load()) return true;
        const std::uint32_t status = macdisplay::PackedStatus();
        // The stored value is 64 bits wide and starts at -1, which no unsigned 32-bit status can
        // equal, so the first wanted status is sent whatever it is.
        if (static_cast<std::int64_t>(status) == lastDisplayStatus_) return true;
        const auto record =
            stream::EncodeNoticeRecord(stream::NoticeRecord{.code = stream::kNoticeDisplayStatus, .value = status});
        if (!WriteRecord(connection_, record).Ok()) return false;
        // Remembered only after a successful write, so the stored value is one that went out.
        lastDisplayStatus_ = status;
        return true;
    }

    // ---- Video state at the start of a round ----
    void FollowVideoState() {
        const ViewerVideoDeliveryInfo d = Delivery();
        videoUsable_ = d.active && !d.tilesRequested;
        // Only a change from unusable to usable forces a keyframe here. The earlier state starts
        // as true, so a viewer with video from the start skips this; its keyframeNeeded_ is
        // already true.
        if (videoUsable_ && !videoUsableBefore_) {
            keyframeNeeded_ = true;
            capture_.ForceVideoKeyframe(false);
            configSent_ = false;
        }
        videoUsableBefore_ = videoUsable_;
        const std::uint32_t epoch = CaptureEpoch();
        if (epoch != epoch_) {
            // References and parameter sets of the old encoder no longer apply, so units wait for
            // a new keyframe and config. Zeroing the request time lets the next keyframe request
            // go out without the 500 ms gap.
            epoch_ = epoch;
            keyframeNeeded_ = true;
            lastIdrRequestNs_ = 0;
            windowFullBefore_ = false;
            configSent_ = false;
            SendLoopLog()->info("{}: video encoder epoch changed to {}; waiting for its IDR and VCFG.", label_, epoch);
        }
    }

    // ---- Call-only pause ----
    bool HoldForCall() {
        if (!MustPauseForCall()) return false;
        // The engine is told once per pause, not once per round, so that one RemovePausedSender
        // undoes it.
        if (!paused_) {
            engine_.AddPausedSender();
            paused_ = true;
        }
        return true;
    }

    void ResumeAfterCall() {
        if (!paused_) return;
        engine_.RemovePausedSender();
        // Frames published during the pause were not sent, so the viewer needs a complete frame to
        // continue from.
        engine_.RequestKeyframe();
        SendLoopLog()->info("{}: host is presenting again - resuming the desktop stream.", label_);
        paused_ = false;
    }

    // ---- Wait for work, then decide on the published tile frame under the frame mutex ----
    bool VideoReady() const {
        // A unit held for its tile stays pending; without the ownership test it would end every
        // wait at once and spin the loop. SendVideo still retries it in the rounds that reach it.
        if (!videoUsable_ || blockedOnOwnership_) return false;
        const ViewerVideoDeliveryInfo d = Delivery();
        if (!d.active || d.tilesRequested || VideoWindowFull(d)) return false;
        // While a keyframe is needed, pending deltas are no reason to wake, because SendVideo
        // could not send them.
        return keyframeNeeded_ ? capture_.FindVideoKeyframe(cursor_) != kNoVideoKeyframe
                               : capture_.HasVideoAuPending(cursor_);
    }

    bool PosterHeld() const { return holdStartNs_ != 0; }
    // A hold begun at 10 s expires at 14 s on the capture clock.
    bool HoldExpired(std::int64_t now) const { return now - holdStartNs_ >= kPosterHoldLimitMs * kNsPerMs; }

    // The wait's predicate. With no poster held, a publication newer than the last handled one
    // wakes the loop, or a keyframe if none was handled yet. With a poster held, newer frame
    // numbers are ignored and only events that can change the poster's fate count: an ownership
    // block, confirmed video, the time limit, or hardware video no longer being expected.
    bool ShouldWake(const hostbroadcast::Publication& p) const {
        if (!connection_.running.load()) return true;
        if (VideoReady()) return true;
        if (!g_appRunning.load()) return true;
        if (!PosterHeld()) {
            if (NewestHandled() != 0) return p.FrameNumber() > NewestHandled();
            return p.FrameNumber() != 0 && p.Header().IsKeyframe();
        }
        if (blockedOnOwnership_ && NothingSentInVideoEpoch(Delivery())) return true;
        if (capture_.VideoPlaneConfirmed()) return true;
        if (HoldExpired(NowNs())) return true;
        return !capture_.HardwareVideoExpected();
    }

    TileTake WaitAndTakeTile() {
        // ShouldWake only says when to stop waiting. TakeTile reads the state again and must cope
        // with a slot that holds nothing new.
        return engine_.WaitForPublication(
            kFrameWait, [this](const hostbroadcast::Publication& p) { return ShouldWake(p); },
            [this](hostbroadcast::Publication& p) { return TakeTile(p); });
    }

    // Decides what becomes of the published frame, in an order that matters: stop and epoch
    // checks, obsolete frames, the need for a keyframe, frames already handled, the poster
    // decision, and last the copy. Each early return leaves haveCopy_ false, so no tile is written
    // that round.
    TileTake TakeTile(hostbroadcast::Publication& p) {
        TileTake take;
        if (!connection_.running.load() || !g_appRunning.load()) {
            take.leave = true;
            return take;
        }
        const std::uint32_t captureEpoch = CaptureEpoch();
        if (captureEpoch != epoch_) {
            take.skipRound = true;  // the next round follows the new epoch
            return take;
        }
        const bool confirmed = capture_.VideoPlaneConfirmed();
        // A poster release lasts only until video is confirmed; if confirmation is lost later,
        // posters are judged afresh.
        if (confirmed) postersReleased_ = false;
        const std::uint64_t published = p.FrameNumber();
        const FrameHeader& header = p.Header();

        // A frame encoded in an epoch that has ended is never written.
        if (published > NewestHandled() && p.Epoch() != captureEpoch) {
            holdStartNs_ = 0;
            capture_.RequestTileKeyframe();
            p.WantNextFrame();
            SendLoopLog()->info("{}: discarded obsolete tile publication from epoch {}; current epoch {}.", label_,
                                p.Epoch(), captureEpoch);
            // Counts as handled although nothing was sent. With 10 written and 11 discarded here,
            // lastWritten_ becomes 11 and the next frame is accepted only if it is a keyframe.
            lastWritten_ = published;
            discardPending_ = true;
            take.skipRound = true;
            return take;
        }
        // Only a keyframe starts the chain, at first and after a discard.
        if (lastWritten_ == 0 || discardPending_) {
            if (published == 0 || !header.IsKeyframe()) {
                // FrameWanted shows that the next frame has already been asked for, so repeated
                // rounds over the same delta do not ask again. The engine's keyframe is requested
                // only before anything was handled; after a discard the request goes to the
                // capture session.
                if (published != 0 && !p.FrameWanted()) {
                    p.WantNextFrame();
                    take.requestKeyframe = lastWritten_ == 0;
                }
                if (discardPending_ && published > lastWritten_) {
                    lastWritten_ = published;
                    capture_.RequestTileKeyframe();
                }
                // Without this mark ShouldWake would fire again for the same delta. A keyframe
                // with a higher number still gets through.
                lastPassed_ = std::max(lastPassed_, published);
                return take;
            }
        }
        // Nothing newer.
        if (published <= NewestHandled()) return take;

        // A startup poster may be held back or retired; everything else is sent.
        const bool poster = IsStartupPoster(header.keyframe, header.keyframeMode);
        PosterAction action = PosterAction::Send;
        if (poster) {
            action = DecidePoster(PosterFacts{.delivery = Delivery(),
                                              .loopEpoch = epoch_,
                                              .hardwareVideoExpected = capture_.HardwareVideoExpected(),
                                              .routing = capture_.Routing(),
                                              .videoPlaneConfirmed = confirmed,
                                              .blockedOnOwnership = blockedOnOwnership_,
                                              .postersReleased = postersReleased_,
                                              .nowNs = NowNs()});
            // Video cannot start until a tile arrives, so holding the tile would block both. The
            // flag also keeps this message from repeating for later posters.
            if (action == PosterAction::Send && !confirmed && blockedOnOwnership_ && !postersReleased_) {
                SendLoopLog()->info(
                    "{}: releasing startup tile poster immediately: video awaits its ownership dependency.", label_);
                postersReleased_ = true;
            }
        }
        // A poster that stays held remains in the slot and WantNextFrame is not called, so a later
        // round can still send or retire it.
        if (action == PosterAction::Hold && !HoldPoster(p)) return take;
        if (action == PosterAction::Retire) {
            RetirePoster(p);
            return take;
        }
        take.requestKeyframe = CopyTile(p, poster) || take.requestKeyframe;
        return take;
    }

    // True when the poster goes out after all: the hold has lasted its limit.
    bool HoldPoster(const hostbroadcast::Publication& p) {
        const std::int64_t now = NowNs();
        // The first call starts the clock and logs once; later rounds only compare against that
        // start. CopyTile, RetirePoster or an epoch discard clears it.
        if (!PosterHeld()) {
            holdStartNs_ = now;
            SendLoopLog()->info(
                "{}: holding a {} KB tile poster until the viewer decodes video (up to {} ms), so it cannot "
                "queue ahead of the VCFG and IDR.",
                label_, KiB(p.Payload().size()), kPosterHoldLimitMs);
        }
        if (!HoldExpired(now)) return false;
        SendLoopLog()->warn(
            "{}: no decoded video frame within {} ms - releasing the held tile poster; posters go straight "
            "out until video confirms.",
            label_, kPosterHoldLimitMs);
        // Later posters skip the hold as well, otherwise each could cost the viewer another four
        // seconds.
        postersReleased_ = true;
        return true;
    }

    // Drops the poster unsent and waits for a keyframe that follows the video.
    void RetirePoster(hostbroadcast::Publication& p) {
        const std::int64_t heldMs = PosterHeld() ? (NowNs() - holdStartNs_) / kNsPerMs : 0;
        SendLoopLog()->info("{}: retiring {} KB tile poster unsent (held {} ms, epoch {}, frame {}).", label_,
                            KiB(p.Payload().size()), heldMs, epoch_, p.FrameNumber());
        capture_.RequestTileKeyframe();
        // Marks the poster as handled without touching lastWrittenAny_, so NoTileWritten still
        // tells the truth.
        lastWritten_ = p.FrameNumber();
        holdStartNs_ = 0;
        p.WantNextFrame();
        discardPending_ = true;
    }

    // Copies the frame out of the slot; true when the chain needs a keyframe from the engine.
    bool CopyTile(hostbroadcast::Publication& p, bool poster) {
        // Reaching the copy ends any hold, whether video was confirmed, the limit ran out or the
        // frame is no poster.
        holdStartNs_ = 0;
        FrameHeader header = p.Header();
        const std::vector<std::uint8_t>& payload = p.Payload();
        const std::size_t size = kFrameHeaderBytes + payload.size();
        if (header.IsKeyframe()) lastPosterSize_ = size;
        copiedNumber_ = p.FrameNumber();
        copiedEpoch_ = p.Epoch();
        copiedPoster_ = poster;
        copiedKeyframe_ = header.IsKeyframe();
        // Set on the local header, so the shared publication keeps its own flags and only this
        // viewer's copy carries the bit.
        if (Delivery().tilesRequested) header.flags |= kFlagExactOnly;
        copy_.resize(size);
        SpanWriter(std::span(copy_)).Bytes(SerializeFrameHeader(header)).Bytes(payload);
        // Counts frames missed since the last handled one: after 10, copying 13 gives 13 - 10 - 1
        // = 2. Frames only passed over count too, because they raise lastPassed_ and not
        // lastWritten_. The first frame has no predecessor and gives 0.
        skipped_ = lastWritten_ != 0 ? copiedNumber_ - lastWritten_ - 1 : 0;
        haveCopy_ = true;
        // Asked once the bytes are copied, ahead of the pacing sleep and the socket write, which
        // may take long.
        p.WantNextFrame();

        bool resync = false;
        const std::int64_t now = NowNs();
        // A delta on a broken chain cannot be repaired by later deltas. The gap depends on the
        // last keyframe's size and the allowed rate, which keeps a slow link from being filled
        // with repeated keyframes.
        if (!copiedKeyframe_ && (skipped_ != 0 || !chainIntact_) &&
            now - lastResyncNs_ >= TileResyncGapMs(lastPosterSize_, MaxBytesPerSecond()) * kNsPerMs) {
            SendLoopLog()->warn("{}: tile chain needs resync ({} newly skipped frame(s)) - requesting keyframe.",
                                label_, skipped_);
            lastResyncNs_ = now;
            resync = true;
        }
        // If a discard was pending, TakeTile let only a keyframe come this far, so the chain
        // starts again here.
        discardPending_ = false;
        return resync;
    }

    // ---- Video access units; false when a write failed ----
    bool SendVideo() {
        // Sends units until none is ready, the window fills, the epoch changes or a record is
        // withheld. All of these leave the loop with success, so the round can go on to its tile
        // frame.
        while (videoUsable_) {
            const ViewerVideoDeliveryInfo d = Delivery();
            if (!d.active || d.tilesRequested || d.epoch != epoch_) break;
            lastDecoded_ = d.decodedHigh;
            const bool full = VideoWindowFull(d);
            bool recovering = false;
            if (full) {
                // A full window normally means waiting for the viewer to decode. Only a stalled
                // one is overridden, and then from a keyframe, since the viewer may have lost its
                // references.
                if (!VideoWindowStalled(d, NowNs())) {
                    windowFullBefore_ = full;
                    break;
                }
                keyframeNeeded_ = true;
                recovering = true;
            } else {
                // When the window reopens, a keyframe found from the cursor replaces the backlog
                // before it, so the viewer catches up. Without one, sending goes on at the cursor.
                if (windowFullBefore_) {
                    const std::uint64_t keyframe = capture_.FindVideoKeyframe(cursor_);
                    if (keyframe != kNoVideoKeyframe) cursor_ = keyframe;
                }
                windowFullBefore_ = false;
            }
            if (keyframeNeeded_) {
                const std::uint64_t keyframe = capture_.FindVideoKeyframe(cursor_);
                if (keyframe == kNoVideoKeyframe) {
                    const std::int64_t now = NowNs();
                    // At most one request per 500 ms: after one at 2.0 s, a round at 2.3 s stays
                    // quiet and one at 2.5 s asks again. Zero means none was made yet in this
                    // epoch.
                    if (lastIdrRequestNs_ == 0 || now - lastIdrRequestNs_ >= kIdrRequestGapNs) {
                        capture_.ForceVideoKeyframe(true);
                        lastIdrRequestNs_ = now;
                    }
                    break;
                }
                cursor_ = keyframe;
                keyframeNeeded_ = false;
            }

            VideoAu au;
            // The tile state is passed along because a unit may depend on a tile frame that this
            // viewer must have first.
            const int read = capture_.ReadVideoAu(cursor_, au, lastIntact_, NoTileWritten());
            if (read == kVideoAuNotProduced) break;
            // The cursor stays, so the same unit is tried again. The flag feeds the poster
            // decision and keeps VideoReady from waking for this unit.
            if (read == kVideoAuHeld) {
                blockedOnOwnership_ = true;
                break;
            }
            // The unit at the cursor was overwritten before it could be read. The next pass looks
            // for a keyframe and leaves the loop if there is none.
            if (read == kVideoAuDropped) {
                SendLoopLog()->warn("{}: video AU ring lapped this connection - resyncing from next IDR.", label_);
                capture_.ForceVideoKeyframe(true);
                keyframeNeeded_ = true;
                continue;
            }
            blockedOnOwnership_ = false;

            // The viewer needs the parameter sets before the first unit of an epoch. On NotYet the
            // cursor has not moved, so this unit is read again later.
            if (!configSent_) {
                const ConfigResult config = SendVideoConfig(au);
                if (config == ConfigResult::Failed) return false;
                if (config == ConfigResult::NotYet) break;
            }
            const SendResult sent = SendAccessUnit(au, d, recovering);
            if (sent == SendResult::Failed) return false;
            // Nothing was written, so the cursor stays at this unit; the next round re-evaluates
            // pause and epoch.
            if (sent == SendResult::Withheld) break;
            // The unit is skipped, and the deltas after it would refer to a picture the viewer
            // never got.
            if (sent == SendResult::Unsendable) keyframeNeeded_ = true;
            ++cursor_;
        }
        return true;
    }

    // Asked under the send mutex, because a pause or a new epoch can begin during the pacing sleep
    // or the wait for the lock.
    bool WithheldFromVideo() const { return MustPauseForCall() || CaptureEpoch() != epoch_; }

    enum class ConfigResult { Sent, NotYet, Failed };

    ConfigResult SendVideoConfig(const VideoAu& au) {
        std::vector<std::uint8_t> parameterSets;
        std::uint8_t codec = 0;
        std::uint8_t range = 0;
        if (!capture_.SnapshotVideoConfig(parameterSets, codec, range)) return ConfigResult::NotYet;
        // If the capture session has no stored sets, they are taken from the access unit itself
        // with the parser for its codec.
        if (parameterSets.empty() && !au.data.empty()) {
            if (codec == kVideoCodecHevc) {
                ExtractVpsSpsPps(au.data.data(), au.data.size(), parameterSets);
            } else {
                ExtractSpsPps(au.data.data(), au.data.size(), parameterSets);
            }
        }
        const std::uint16_t width = static_cast<std::uint16_t>(capture_.Configuration().Width());
        const std::uint16_t height = static_cast<std::uint16_t>(capture_.Configuration().Height());
        const std::vector<std::uint8_t> record = BuildVideoConfigRecord(
            VideoConfigFields{.epoch = epoch_, .codec = codec, .width = width, .height = height, .rangeFlag = range},
            parameterSets);
        if (record.empty()) return ConfigResult::NotYet;  // parameter sets the header cannot describe
        const WriteOutcome outcome = WriteRecord(connection_, record, [this] { return !WithheldFromVideo(); });
        if (outcome.result == WriteResult::Withheld) return ConfigResult::NotYet;
        if (!outcome.Ok()) return ConfigResult::Failed;
        SendLoopLog()->info("{}: sent VideoConfig (VCFG) to viewer ({}x{}, {}, {} parameter bytes)", label_, width,
                            height, codec == kVideoCodecHevc ? "HEVC/H.265" : "H.264", parameterSets.size());
        configSent_ = true;
        return ConfigResult::Sent;
    }

    // Unsendable: larger than any viewer accepts, so the viewer resynchronises from the next keyframe.
    enum class SendResult { Sent, Withheld, Unsendable, Failed };

    SendResult SendAccessUnit(const VideoAu& au, const ViewerVideoDeliveryInfo& d, bool recovering) {
        // The number is spent even if the record turns out unsendable or is withheld, so the
        // sequence can have gaps. It also runs on across epochs.
        const std::uint32_t sequence = ++sequence_;
        const std::vector<std::uint8_t> record =
            BuildVideoFrameRecord(VideoFrameFields{.epoch = epoch_,
                                                   .sequence = sequence,
                                                   .timestamp = au.pts,
                                                   .keyframe = au.keyframe,
                                                   .planeGeneration = au.captureSerial},
                                  au.data);
        if (record.empty()) return SendResult::Unsendable;
        // The pacing sleep comes before the send mutex is taken, so other writers on this
        // connection are not held up by it.
        Pace(record.size());
        const WriteOutcome outcome = WriteRecord(connection_, record, [&] {
            if (WithheldFromVideo()) return false;
            // Noted before the bytes leave, so a viewer's report on this unit cannot arrive before
            // the unit is known.
            capture_.NoteViewerVideoSent(connId_, sequence, epoch_);
            return true;
        });
        if (outcome.result == WriteResult::Withheld) return SendResult::Withheld;
        // Routine units stay out of the log; only recovery, the start of an epoch, failures and
        // slow writes are recorded.
        if (recovering || EarlyInVideoEpoch(d) || !outcome.Ok() || outcome.Slow()) {
            LogTransmit(au.keyframe ? "video-idr" : "video", sequence, epoch_, record.size(), outcome);
        }
        if (!outcome.Ok()) return SendResult::Failed;
        videoBytes_ += record.size();
        ++videoUnits_;
        return SendResult::Sent;
    }

    void LogTransmit(const char* kind, std::uint64_t sequence, std::uint32_t epoch, std::size_t bytes,
                     const WriteOutcome& outcome) const {
        SendLoopLog()->info(
            "[MAC-VIDEO-TX] route={} conn={} kind={} seq={} epoch={} bytes={} decoded={} lockMs={:.1f} "
            "writeMs={:.1f} ok={}",
            label_, connection_.fd, kind, sequence, epoch, bytes, lastDecoded_, outcome.lockMs, outcome.writeMs,
            outcome.Ok());
    }

    // ---- Keep-alive in a round without a tile frame ----
    void SendKeepAliveWhenIdle() {
        const std::int64_t now = NowNs();
        const std::int64_t gap =
            capture_.Routing() == PlaneRouting::SoftwareEncoder ? kSoftwareKeepAliveGapNs : kKeepAliveGapNs;
        // Tile writes and keep-alives restart this clock, video writes do not.
        if (now - keepAliveNs_ < gap) return;
        constexpr auto kRecord = stream::KeepAliveRecord();
        WriteRecord(connection_, kRecord);  // a lost keep-alive shows in the next write
        keepAliveNs_ = now;
    }

    // ---- The copied tile frame; false when the connection must end ----
    bool WriteTileFrame() {
        const std::int64_t now = NowNs();
        // A background tab gets at most one tile frame per second. The dropped copy leaves
        // lastWritten_ alone, so the next delta sees a gap in skipped_ and the chain counts as
        // broken.
        if (!connection_.tabActive.load() && now - lastTileWriteNs_ < kBackgroundTileGapNs) {
            lastPassed_ = std::max(lastPassed_, copiedNumber_);  // taken again only when a newer one comes
            return true;
        }
        const std::uint32_t size = static_cast<std::uint32_t>(copy_.size());
        // Read once, so the gate and the report to the telemetry below agree even if ownership
        // changes during the write.
        const bool owner = FeedbackOwner();
        const std::int64_t gateWaitMs = owner ? WaitForByteGate(size) : 0;
        Pace(size);

        const std::int64_t sendStartNs = platform::SteadyNanoseconds();
        const WriteOutcome outcome = WriteRecord(connection_, copy_, [&] {
            // A frame withheld by a pause is not marked as handled, so it may be copied again
            // afterwards.
            if (MustPauseForCall()) return false;
            if (CaptureEpoch() != copiedEpoch_) {
                SendLoopLog()->info("{}: discarded copied tile frame {} from obsolete epoch {} before write.", label_,
                                    copiedNumber_, copiedEpoch_);
                // The obsolete frame is marked as handled, and the chain then waits for a keyframe
                // of the current epoch.
                lastWritten_ = copiedNumber_;
                capture_.RequestTileKeyframe();
                discardPending_ = true;
                return false;
            }
            return true;
        });
        if (outcome.result == WriteResult::Withheld) return true;
        // Includes the wait for the send mutex as well as the write, in microseconds.
        const std::int64_t sendUs = (platform::SteadyNanoseconds() - sendStartNs) / 1000;

        if (copiedPoster_ || !outcome.Ok() || outcome.Slow()) {
            LogTransmit(copiedPoster_ ? "poster" : "tile", copiedNumber_, copiedEpoch_, size, outcome);
        }
        if (!outcome.Ok()) {
            SendLoopLog()->warn("{}: viewer disconnected ({})", label_, outcome.error);
            return false;
        }
        if (SendLoopLog()->should_log(spdlog::level::debug)) {
            SendLoopLog()->debug("[TX] {} seq={} frame=#{:05d} bytes={}B unacked={}KB gateWait={}ms maxBps={}", label_,
                                 engine_.Stats().frameNumber, copiedNumber_, size,
                                 KiB(capture_.Telemetry().InFlightBytes()), gateWaitMs, MaxBytesPerSecond());
        }
        if (owner) capture_.Telemetry().OnFrameSent(copiedNumber_, size, static_cast<std::uint32_t>(sendUs));

        lastWritten_ = copiedNumber_;
        lastWrittenAny_ = copiedNumber_;
        // A keyframe repairs the chain; a delta keeps it only if nothing was skipped. After
        // keyframe 20, frame 21 is intact, 23 breaks the chain, and 24 stays broken although it
        // skips nothing, so lastIntact_ remains 21 until the next keyframe.
        chainIntact_ = copiedKeyframe_ || (chainIntact_ && skipped_ == 0);
        if (chainIntact_) lastIntact_ = copiedNumber_;
        // The tile that video was waiting for may now have arrived, so VideoReady may wake the
        // loop for video again.
        blockedOnOwnership_ = false;
        const std::int64_t written = NowNs();
        lastTileWriteNs_ = written;
        keepAliveNs_ = written;

        tileBytes_ += size;
        ++tileFrames_;
        LogStatisticsEachSecond(written);
        return true;
    }

    // The feedback owner holds a frame back while too many tile bytes are unacknowledged; returns the wait in ms.
    std::int64_t WaitForByteGate(std::uint32_t size) {
        // The limit is twice the frame but at least 262,144 bytes. A 50,000-byte frame waits while
        // more than 212,144 bytes are in flight; a 300,000-byte frame has a limit of 600,000 and
        // waits above 300,000.
        const std::uint64_t limit = std::max<std::uint64_t>(2ull * size, kMinByteGateLimit);
        const std::int64_t start = platform::SteadyNanoseconds();
        // When the sleeps run out the frame is sent anyway, so missing acknowledgements slow the
        // stream but cannot stop it. The sum is formed in 64 bits and cannot wrap.
        for (int sleeps = 0; sleeps < kMaxByteGateSleeps && g_appRunning.load() &&
                             size + std::uint64_t{capture_.Telemetry().InFlightBytes()} > limit;
             ++sleeps) {
            std::this_thread::sleep_for(kByteGateSleep);
        }
        return (platform::SteadyNanoseconds() - start) / kNsPerMs;
    }

    // Called only after a tile write, so a window can last longer than a second; dividing by the
    // real length keeps the rates right. For example, 2,500,000 bytes in 2 s give 10 Mbps.
    void LogStatisticsEachSecond(std::int64_t now) {
        const double seconds = static_cast<double>(now - statsStartNs_) / static_cast<double>(kNsPerSecond);
        if (seconds < 1.0) return;
        const auto mbps = [seconds](std::uint64_t bytes) { return static_cast<double>(bytes) * 8.0 / 1e6 / seconds; };
        SendLoopLog()->info(
            "[VIEWER TX][{}] TOTAL {:.2f} Mbps | video {:.2f} Mbps @ {:.1f} fps | tiles {:.2f} Mbps @ {:.1f} fps",
            label_, mbps(videoBytes_ + tileBytes_), mbps(videoBytes_), static_cast<double>(videoUnits_) / seconds,
            mbps(tileBytes_), static_cast<double>(tileFrames_) / seconds);
        videoBytes_ = tileBytes_ = videoUnits_ = tileFrames_ = 0;
        statsStartNs_ = now;
    }

    // ---- Pacing before every access unit and tile frame ----
    void Pace(std::size_t bytes) {
        const std::uint32_t rate = MaxBytesPerSecond();
        const double nowSeconds = static_cast<double>(NowNs()) / static_cast<double>(kNsPerSecond);
        const PacingStep step = PaceRecord(bucket_, rate, bytes, nowSeconds);
        if (step.rateChangeLogged) {
            SendLoopLog()->info("{}: profile rate changed {} -> {} KB/s; pacing bucket reset.", label_,
                                KiB(step.previousRate), KiB(rate));
        }
        if (step.forgivenBytes > 0.0) {
            SendLoopLog()->warn(
                "{}: pacing debt clamped - {} KB of a {} KB packet will never be repaid, so this session "
                "briefly exceeded its {} KB/s ceiling.",
                label_, KiB(static_cast<std::uint64_t>(step.forgivenBytes)), KiB(bytes), KiB(rate));
        }
        // The capture session has a single figure for all viewers, so only the feedback owner
        // writes it.
        if (FeedbackOwner()) capture_.broadcastFigures.pacingDebtBytes.store(PacingDebtBytes(bucket_));
        if (step.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
    }

    HostConnectionState& connection_;
    hostbroadcast::HostBroadcastEngine& engine_;
    HostCaptureSession& capture_;
    const std::uint64_t connId_;
    // A reference into the connection, which must therefore outlive this object.
    const std::string& label_;

    // Video.
    std::uint32_t epoch_;
    bool videoUsable_ = false;
    bool videoUsableBefore_ = true;
    bool keyframeNeeded_ = true;
    bool configSent_ = false;
    // Position of the next unit to read. It moves on after a sent or unsendable unit and jumps
    // when a keyframe is chosen; held and withheld units leave it in place.
    std::uint64_t cursor_ = 0;
    std::uint32_t sequence_ = 0;
    bool blockedOnOwnership_ = false;
    bool windowFullBefore_ = false;
    std::int64_t lastIdrRequestNs_ = 0;
    // Kept only for the transmit log.
    std::uint32_t lastDecoded_ = 0;

    // Tiles.
    std::uint64_t lastWritten_ = 0;
    // Publications passed over without a write: background frames dropped, deltas while waiting for a keyframe.
    std::uint64_t lastPassed_ = 0;
    std::vector<std::uint8_t> copy_;
    bool haveCopy_ = false;
    std::uint64_t copiedNumber_ = 0;
    std::uint32_t copiedEpoch_ = 0;
    bool copiedPoster_ = false;
    bool copiedKeyframe_ = false;
    std::uint64_t skipped_ = 0;
    // Whether the viewer has every frame since its last tile keyframe; judged when a frame is
    // written.
    bool chainIntact_ = true;
    std::uint64_t lastIntact_ = 0;
    // Newest frame whose bytes were really written, unlike lastWritten_, which discards and
    // retirements raise too.
    std::uint64_t lastWrittenAny_ = 0;
    bool postersReleased_ = false;
    // Start of the current poster hold; 0 means no poster is held.
    std::int64_t holdStartNs_ = 0;
    // Updated at each copied keyframe, poster or not.
    std::size_t lastPosterSize_ = kInitialPosterBytes;
    std::int64_t lastTileWriteNs_ = 0;
    std::int64_t lastResyncNs_ = 0;
    bool discardPending_ = false;

    std::int64_t keepAliveNs_ = 0;
    std::int64_t lastDisplayStatus_ = -1;
    bool paused_ = false;

    PacingBucket bucket_;
    std::unique_ptr<IStreamProfilePolicy> policy_;
    std::int32_t policyProfile_ = -1;

    // Statistics of the current one-second window.
    std::uint64_t videoBytes_ = 0;
    std::uint64_t videoUnits_ = 0;
    std::uint64_t tileBytes_ = 0;
    std::uint64_t tileFrames_ = 0;
    std::int64_t statsStartNs_ = 0;
};

}  // namespace

// Blocks the calling thread until the stream ends. Connection and engine are held by reference and
// must stay alive for that time.
void SenderLoop(HostConnectionState& connection, hostbroadcast::HostBroadcastEngine& engine) {
    SendLoop(connection, engine).Run();
}

}  // namespace vorlyn
