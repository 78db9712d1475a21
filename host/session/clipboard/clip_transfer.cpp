#include "host/session/clipboard/clip_transfer.h"

#include <chrono>

#include "foundation/byte_reader.h"
#include "platform/mutex.h"

namespace vorlyn::cliptransfer {

namespace {

struct TransferState {
    Mutex mutex;
    std::optional<PendingManifest> manifest VORLYN_GUARDED_BY(mutex);
    bool fetching VORLYN_GUARDED_BY(mutex) = false;
    std::chrono::steady_clock::time_point lastProgressAt VORLYN_GUARDED_BY(mutex);
};

TransferState& State() {
    static auto* const state = new TransferState();
    return *state;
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
        if (!in.Ok() || size > UINT64_MAX - total) return false;
        total += size;
    }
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

bool FetchInProgress() {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    return state.fetching;
}

void ReportProgress(std::uint64_t /*bytesSoFar*/) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    state.lastProgressAt = std::chrono::steady_clock::now();
}

void CompleteFetch(bool /*success*/) {
    TransferState& state = State();
    MutexLock lock(state.mutex);
    state.fetching = false;
}

}  // namespace vorlyn::cliptransfer
