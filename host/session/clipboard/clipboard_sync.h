#pragma once

// The bridge between this machine's clipboard and the clipboard records of the session stream. The
// pasteboard side is not built yet: content applied from a peer is kept as the latest remote
// clipboard, for the pasteboard to take once it exists.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/session/clipboard/clipboard_payload.h"
#include "platform/mutex.h"

namespace vorlyn {

class ClipboardSync {
public:
    // The process-wide synchroniser, never destroyed.
    static ClipboardSync& Instance();

    // Puts a peer's content on the clipboard; false for an empty content or a type other than text, image or
    // files.
    bool ApplyRemoteClipboard(std::uint8_t type, std::vector<std::uint8_t> bytes, std::uint64_t hash);
    // ApplyRemoteClipboard with a copy of the bytes (fetched files).
    bool WriteRemoteClipboard(std::uint8_t type, std::span<const std::uint8_t> bytes, std::uint64_t hash);

    // The last content applied from a peer, if any.
    std::optional<ClipboardPayload> LastRemote() const;

private:
    ClipboardSync() = default;

    mutable Mutex mutex_;
    std::optional<ClipboardPayload> lastRemote_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn
