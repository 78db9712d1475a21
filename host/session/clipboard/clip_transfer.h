#pragma once

// Files a peer announced by name and size (a file manifest), fetched only when they are pasted here.
// One process-wide state under one mutex.

#include <cstdint>
#include <optional>
#include <span>

namespace vorlyn::cliptransfer {

inline constexpr std::uint32_t kMaxManifestFiles = 100000;
inline constexpr std::uint32_t kMaxManifestNameBytes = 4096;

struct PendingManifest {
    std::uint64_t hash = 0;
    std::uint32_t count = 0;
    std::uint64_t totalBytes = 0;
    std::int64_t ownerSocket = 0;  // the announcing connection; 0 any
};

// Reads a manifest: u32 file count (1 to 100000), then per file a u32 name length (at most 4096), the name and a
// u64 size; bytes after the last entry are ignored. Fills count and totalBytes.
bool ParseManifest(std::span<const std::uint8_t> bytes, PendingManifest& manifest);

// A new announcement replaces the previous one; a fetch in progress is not touched.
void SetPendingManifest(const PendingManifest& manifest);
std::optional<PendingManifest> GetPendingManifest();

// A held paste waits for the announced files.
bool FetchInProgress();
// The files are arriving; the fetch's watchdog waits on.
void ReportProgress(std::uint64_t bytesSoFar);
// The fetch ended, with the files applied or not.
void CompleteFetch(bool success);

}  // namespace vorlyn::cliptransfer
