#pragma once

// Files a peer announced by name and size (a file manifest), fetched only when they are pasted here: the paste
// is held, the announcing connection's push loop asks for the data, the connection's answer (a file pack) is
// applied and the paste issued again. A watchdog gives up on a fetch without progress. One process-wide state
// under one mutex; at most one fetch runs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::cliptransfer {

inline constexpr std::uint32_t kMaxManifestFiles = 100000;
inline constexpr std::uint32_t kMaxManifestNameBytes = 4096;
inline constexpr std::chrono::milliseconds kFetchStallLimit{30000};

struct PendingManifest {
    std::uint64_t hash = 0;
    std::uint32_t count = 0;
    std::uint64_t totalBytes = 0;
    std::int64_t ownerSocket = 0;  // the announcing connection
};

// Reads a manifest: u32 file count (1 to 100000), then per file a u32 name length (at most 4096), the name and a
// u64 size; bytes after the last entry are ignored. Fills count and totalBytes only.
bool ParseManifest(std::span<const std::uint8_t> bytes, PendingManifest& manifest);

// A new announcement replaces the previous one; a fetch in progress is not touched.
void SetPendingManifest(const PendingManifest& manifest);
std::optional<PendingManifest> GetPendingManifest();

// Starts fetching the pending manifest's files for a held paste; false when none is pending or a fetch runs. A
// fetch without progress for `stallLimit` ends, keeping the manifest.
bool BeginFetchOnPaste(std::chrono::milliseconds stallLimit = kFetchStallLimit);
// The hash whose data the connection on `socket` is to ask for now; 0 when it has nothing to ask.
std::uint64_t PendingRequestHash(std::int64_t socket);
// The request went out; it is not sent again.
void MarkRequestSent();

bool FetchInProgress();
// Whether a complete content of this type from this connection answers the running fetch: only a file pack from
// the connection that announced the manifest does.
bool IsFetchAnswer(std::int64_t socket, std::uint8_t type);
// The answer is arriving (from the announcing connection; other connections' chunks are no progress).
void ReportProgress(std::int64_t socket, std::uint64_t bytesSoFar);
// The fetch ended; on success the manifest is consumed, otherwise it stays pending.
void CompleteFetch(bool success);
// The connection ended: its manifest is dropped, with the fetch of it.
void ForgetConnection(std::int64_t socket);

}  // namespace vorlyn::cliptransfer
