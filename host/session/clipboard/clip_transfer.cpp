/*
 * Tracks the announced files and the single fetch that may run for them; it does bookkeeping only
 * and sends nothing itself. BeginFetchOnPaste posts a request hash, the announcing connection
 * reads it through PendingRequestHash and clears it with MarkRequestSent, and ReportProgress then
 * keeps the fetch alive. A fetch ends by completion, by loss of its connection or by the watchdog,
 * each time through EndFetch under the one mutex.
 */
#include "host/session/clipboard/clip_transfer.h"

#include <utility>
#include <system_error>
#include <thread>

#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "platform/mutex.h"

namespace vorlyn::cliptransfer {

namespace {

using Clock = std::chrono::steady_clock;

// Also the precision of the stall limit: a fetch ends at the first check at or after it, so about
// 100 ms late at worst.
constexpr std::chrono::milliseconds kWatchdogStep{100};
constexpr std::uint8_t kFilePackType = 3;

struct TransferState {
    Mutex mutex;
    std::optional<PendingManifest> manifest VORLYN_GUARDED_BY(mutex);
    bool fetching VORLYN_GUARDED_BY(mutex) = false;
    std::uint64_t requestHash VORLYN_GUARDED_BY(mutex) = 0;
    Clock::time_point lastProgressAt VORLYN_GUARDED_BY(mutex);
    std::chrono::milliseconds stallLimit VORLYN_GUARDED_BY(mutex) = kFetchStallLimit;
    bool progressRun VORLYN_GUARDED_BY(mutex) = false;  // a watchdog runs
};

// Never deleted, because a detached watchdog may still use the state while the process exits.
TransferState& State() {
    static auto* const state = new TransferState();
    return *state;
}

// Clearing the hash withdraws a request that has not gone out yet, and clearing progressRun lets a
// watchdog quit at its next check. The manifest is left to the caller.
void EndFetch(TransferState& state) VORLYN_REQUIRES(state.mutex) {
    state.fetching = false;
    state.requestHash = 0;
    state.progressRun = false;
}

// Ends a fetch that made no progress for its limit; quits once no fetch needs watching.
void ProgressThread() {
    TransferState& state = State();
    for (;;) {
        std::this_thread::sleep_for(kWatchdogStep);
        MutexLock lock(state.mutex);
        if (!state.progressRun) return;
        if (Clock::now() - state.lastProgressAt >= state.stallLimit) {
            EndFetch(state);
            return;
        }
    }
}

}  // namespace

bool ParseManifest(std::span<const std::uint8_t> bytes, PendingManifest& manifest) {
    ByteReader in(bytes);
    const std::uint32_t count = in.U32();
    if (!in.Ok() || count == 0 || count > kMaxManifestFiles) return false;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t nameBytes = in.U32();
        if (nameBytes > kMaxManifestNameBytes || !in.Skip(nameBytes)) return false;
        const std::uint64_t size = in.U64();
        // Compared before adding, so the sum cannot wrap: with total at UINT64_MAX - 10, a size of
        // 10 passes and 11 is refused.
        if (!in.Ok() || size > UINT64_MAX - total) return false;
        total += size;
    }
    // Written only once the whole list has been read, so a failed parse leaves the caller's
    // manifest as it was.
    manifest.count = count;
    manifest.totalBytes = total;
    return true;
}

void SetPendingManifest(const PendingManifest& manifest) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    state.manifest = manifest;
}

std::optional<PendingManifest> GetPendingManifest() {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    return state.manifest;
}

bool BeginFetchOnPaste(std::chrono::milliseconds stallLimit) {
    TransferState& state = State();
    bool startWatchdog = false;
    {
        MutexLock lock(state.mutex);
        if (!state.manifest || state.fetching) return false;
        state.fetching = true;
        state.requestHash = state.manifest->hash;
        // The stall clock starts with the paste and not with the request, so time spent before the
        // request goes out counts too.
        state.lastProgressAt = Clock::now();
        state.stallLimit = stallLimit;
        common::Logger::GetCoreLogger()->info("[CLIP-TRANSFER] Paste held: fetching {} file(s), {} bytes (hash 0x{:016X}).",
                                              state.manifest->count, state.manifest->totalBytes, state.manifest->hash);
        // A watchdog of an earlier fetch that has not noticed its end yet watches this one.
        startWatchdog = !std::exchange(state.progressRun, true);
    }
    if (startWatchdog) {
        try {
            std::thread(ProgressThread).detach();
        } catch (const std::system_error&) {
            // Without a watchdog the fetch still ends with its answer, a failed request or its connection.
        }
    }
    return true;
}

// Also 0 once the request was sent or the fetch has ended, since both clear the hash. A connection
// can therefore poll this repeatedly.
std::uint64_t PendingRequestHash(std::int64_t socket) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    if (!state.manifest || state.manifest->ownerSocket != socket) return 0;
    return state.requestHash;
}

void MarkRequestSent() {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    // Only the hash is cleared; fetching stays set until the answer arrives or the fetch is given
    // up.
    state.requestHash = 0;
}

bool FetchInProgress() {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    return state.fetching;
}

bool IsFetchAnswer(std::int64_t socket, std::uint8_t type) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    return state.fetching && type == kFilePackType && state.manifest && state.manifest->ownerSocket == socket;
}

// The byte count plays no part: a call from the announcing connection counts as progress in
// itself.
void ReportProgress(std::int64_t socket, std::uint64_t /*bytesSoFar*/) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    if (state.fetching && state.manifest && state.manifest->ownerSocket == socket) {
        state.lastProgressAt = Clock::now();
    }
}

void CompleteFetch(bool success) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    // A completion reported after the watchdog gave up changes nothing, so the manifest stays
    // available for another paste.
    if (!state.fetching) return;
    EndFetch(state);
    if (success) state.manifest.reset();
}

void ForgetConnection(std::int64_t socket) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    // The end of a connection that does not own the manifest must not disturb the fetch.
    if (!state.manifest || state.manifest->ownerSocket != socket) return;
    state.manifest.reset();
    if (state.fetching) EndFetch(state);
}

}  // namespace vorlyn::cliptransfer
