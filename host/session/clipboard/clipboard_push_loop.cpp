/*
 * Sends the local clipboard to one viewer. ClipboardPushLoop wraps the connection in a Channel and
 * gives it to Serve, which sends the opening notices, waits for video and hands over to Watch.
 * Watch polls the change count, reads a changed clipboard through ClipboardSync and passes the
 * payload to Push, which sends it record by record. A failed push comes back as false and unwinds
 * to ClipboardPushLoop, which then waits for the connection to stop. Global atomics carry the
 * frame counts, the time of the last input and the bulk hold.
 */
#include "host/session/clipboard/clipboard_push_loop.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "foundation/process/host_globals.h"
#include "host/capture/tiles/frames_published.h"
#include "host/capture/tiles/tile_plane_encoder_state.h"
#include "host/session/clipboard/clip_transfer.h"
#include "host/session/clipboard/clipboard_record.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_sizes.h"
#include "net/opening_records.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

constexpr auto kPoll = 50ms;
constexpr auto kGateStep = 10ms;
constexpr std::int64_t kGateLimitMs = 4000;
constexpr auto kInputPauseStep = 20ms;
// PauseForInput tests for strictly more than this, so 1500 ms without input is the first value
// that lets a push go on.
constexpr std::int64_t kInputPauseMs = 1499;
// Also a strict limit: 131072 bytes, eight chunks of 16 KiB, raise no hold, and 131073 do.
constexpr std::uint64_t kBulkThresholdBytes = 131072;
constexpr std::int64_t kBulkHoldMs = 2500;
constexpr std::uint32_t kFileBrowserVersion = 1;
constexpr std::uint8_t kTextType = static_cast<std::uint8_t>(ClipboardPayloadType::kText);
constexpr std::uint8_t kImageType = static_cast<std::uint8_t>(ClipboardPayloadType::kImage);

// Milliseconds on the steady clock, which a change of the system time does not move.
// g_lastInputFromViewerMs is compared with this value, so it has to come from the same clock.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps references to the label, the run flag and the mutex, so these must outlive it. The socket
// is used here but not closed.
class Channel {
public:
    Channel(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex)
        : socket_(socket), label_(label), running_(running), sendMutex_(sendMutex) {}

    bool Running() const { return g_appRunning.load() && running_.load(); }
    const std::string& label() const { return label_; }
    int socket() const { return socket_; }

    // The lock covers one whole record: another thread that takes the same mutex cannot write into
    // the middle of it, but can get its own record in between two chunks.
    bool Send(std::span<const std::uint8_t> record) {
        std::lock_guard lock(sendMutex_);
        return SendAllBytes(socket_, record.data(), record.size());
    }
    bool Notice(std::uint32_t code, std::uint32_t value) {
        return Send(stream::EncodeNoticeRecord({.code = code, .value = value}));
    }

private:
    int socket_;
    const std::string& label_;
    const std::atomic<bool>& running_;
    std::mutex& sendMutex_;
};

// Asks the viewer for the files a held paste waits for; false when the request could not be sent.
bool AskForFileData(Channel& channel) {
    // A hash of 0 means that no request is pending, which counts as success.
    const std::uint64_t hash = cliptransfer::PendingRequestHash(channel.socket());
    if (hash == 0) return true;
    // The notice carries only the low 32 bits of the hash: 0x1122334455667788 goes out as
    // 0x55667788.
    if (!channel.Notice(stream::kNoticeSendFileData, static_cast<std::uint32_t>(hash))) return false;
    // Marked after the notice has gone out, so that a failed send does not count as a request
    // made.
    cliptransfer::MarkRequestSent();
    Log()->info("[CLIP-TRANSFER] Asked {} for the file data (hash 0x{:016X}).", channel.label(), hash);
    return true;
}

// Holds the clipboard back until the viewer has its first keyframe, or 4 s.
void AwaitFirstKeyframe(Channel& channel) {
    // Taken on entry, so a keyframe published earlier does not open the gate.
    const std::uint64_t keyframes = g_keyframesPublished.load();
    const std::int64_t started = SteadyMs();
    std::int64_t waited = 0;
    while (g_keyframesPublished.load() == keyframes && channel.Running() && waited < kGateLimitMs) {
        std::this_thread::sleep_for(kGateStep);
        // Adds up the nominal steps, at most 400 of 10 ms. Sleeps can overrun, so the log takes
        // the real time from the clock.
        waited += kGateStep.count();
    }
    const bool published = g_keyframesPublished.load() != keyframes;
    Log()->info("[CLIP-GATE] {}: held the downstream clipboard {} ms waiting for the first keyframe ({}). Video had "
                "the wire first.",
                channel.label(), SteadyMs() - started, published ? "keyframe published" : "TIMED OUT - pushing anyway");
}

// Sets a deadline and not a flag, so nothing has to clear it: the hold runs out 2.5 s after the
// last call. Push renews it before each further chunk.
void HoldBulkTransfer(std::size_t size) {
    if (size > kBulkThresholdBytes) g_bulkTransferHoldUntilMs.store(SteadyMs() + kBulkHoldMs);
}

// Waits while a viewer is giving input; false when the connection or the process stopped meanwhile.
bool PauseForInput(Channel& channel) {
    for (;;) {
        if (!channel.Running()) return false;
        // 0 stands for no input so far. With the last input at 10000, the wait ends once the clock
        // reads 11500; newer input moves that point on, so the wait has no upper limit.
        const std::int64_t lastInput = g_lastInputFromViewerMs.load();
        if (lastInput == 0 || SteadyMs() - lastInput > kInputPauseMs) return true;
        std::this_thread::sleep_for(kInputPauseStep);
    }
}

// Sends one content in chunks; false when the loop is to end.
bool Push(Channel& channel, const ClipboardPayload& payload) {
    const std::int64_t started = SteadyMs();
    const std::size_t size = payload.bytes.size();
    const std::size_t chunks = ClipboardChunkCount(size);
    HoldBulkTransfer(size);
    std::uint64_t frames = g_framesPublished.load();
    for (std::size_t index = 0; index < chunks; ++index) {
        if (!channel.Send(EncodeClipboardRecord(payload.type, payload.hash, payload.bytes, index)) ||
            !channel.Running()) {
            return false;
        }
        // Nothing follows the last chunk, so it skips the input pause and the wait for video.
        if (index + 1 == chunks) break;
        if (!PauseForInput(channel)) return false;
        // Renewed here because the input pause may have outlasted the earlier hold.
        HoldBulkTransfer(size);
        // Video goes first: a frame published since the last chunk gets a moment on the wire.
        if (const std::uint64_t now = g_framesPublished.load(); now == frames) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(1ms);
            frames = now;
        }
    }
    const std::int64_t elapsed = SteadyMs() - started;
    Log()->info("[CLIPBOARD] Host pushed clipboard to {} (type={}, {} bytes in {} chunk(s)).", channel.label(),
                payload.type, size, chunks);
    // 1,000,000 bytes in 2000 ms give 4.00 Mbps; a push of less than 1 ms prints 0.00 instead of
    // dividing by zero.
    Log()->info("[CLIP-GATE] {}: push of {} bytes took {} ms ({:.2f} Mbps of shared wire).", channel.label(), size,
                elapsed, elapsed < 1 ? 0.0 : static_cast<double>(size) * 8 / (static_cast<double>(elapsed) / 1000) / 1e6);
    return true;
}

void Watch(Channel& channel, ClipboardSync& sync, std::uint32_t seen, bool callRemote) {
    for (;;) {
        if (!channel.Running()) return;
        std::this_thread::sleep_for(kPoll);
        // Comes before the change test, so a waiting paste is served even while the local
        // clipboard stays the same. When the request cannot be sent, the fetch is ended as failed,
        // since this loop makes no further attempt.
        if (!AskForFileData(channel)) {
            cliptransfer::CompleteFetch(false);
            return;
        }
        // Compared only for equality, so the cut to 32 bits needs no care about order. Several
        // changes between two polls lead to one read, of the newest content.
        const auto count = static_cast<std::uint32_t>(sync.ChangeCount());
        if (count == seen) continue;
        seen = count;  // each change is handled once, whatever follows
        ClipboardPayload payload;
        if (!sync.ReadLocalClipboard(payload, false)) continue;
        if (callRemote && payload.type != kTextType && payload.type != kImageType) continue;
        if (payload.bytes.size() > stream::kMaxClipboardBytes) {
            Log()->warn("[CLIPBOARD] Local clipboard is {} bytes, over the {} MB limit - not pushing to {}.",
                        payload.bytes.size(), stream::kMaxClipboardBytes / (1024 * 1024), channel.label());
            continue;
        }
        if (!Push(channel, payload)) return;
        AskForFileData(channel);  // a paste may have come while the content went out; a failure shows next poll
    }
}

void Serve(Channel& channel, bool viewOnly, bool callRemote, const ClipboardPushOptions& options) {
    if (!channel.Notice(stream::kNoticeHostBuild, kHostBuild)) return;
    if (viewOnly) {
        Log()->info("[CLIPBOARD] Downstream push disabled for {} - view-only session.", channel.label());
        return;
    }
    ClipboardSync& sync = options.sync != nullptr ? *options.sync : ClipboardSync::Instance();
    Log()->info("[CLIPBOARD] Host downstream push started for {}.", channel.label());
    // Only changes made from now on are pushed.
    const auto startCount = static_cast<std::uint32_t>(sync.ChangeCount());
    // The start count is taken before this wait, so something copied during the wait differs from
    // it and is picked up by the first poll.
    AwaitFirstKeyframe(channel);
    if (!channel.Notice(stream::kNoticeFileBrowser, kFileBrowserVersion)) return;
    if (options.hostInstalled && !options.hostInstalled()) {
        if (!channel.Notice(stream::kNoticeNotInstalled, 0)) return;
        Log()->warn("[SECURE-DESKTOP] Told {} this host is not installed.", channel.label());
    }
    Watch(channel, sync, startCount, callRemote);
}

}  // namespace

// Returns only after the run flag or the process flag has gone false. A failed send or a view-only
// session ends Serve early, but the thread stays here until then.
void ClipboardPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                       bool viewOnly, bool callRemote, const ClipboardPushOptions& options) {
    Channel channel(socket, label, running, sendMutex);
    Serve(channel, viewOnly, callRemote, options);
    // Files this connection announced are forgotten only once it has ended, so that nothing it sends later can
    // announce them again.
    while (channel.Running()) std::this_thread::sleep_for(kPoll);
    cliptransfer::ForgetConnection(socket);
}

}  // namespace vorlyn
