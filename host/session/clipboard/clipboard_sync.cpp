#include "host/session/clipboard/clipboard_sync.h"

namespace vorlyn {

ClipboardSync& ClipboardSync::Instance() {
    static auto* const sync = new ClipboardSync();
    return *sync;
}

bool ClipboardSync::ApplyRemoteClipboard(std::uint8_t type, std::vector<std::uint8_t> bytes, std::uint64_t hash) {
    const auto known = static_cast<ClipboardPayloadType>(type);
    if (bytes.empty() || (known != ClipboardPayloadType::kText && known != ClipboardPayloadType::kImage &&
                          known != ClipboardPayloadType::kFiles)) {
        return false;
    }
    MutexLock lock(mutex_);
    lastRemote_ = ClipboardPayload{.type = type, .hash = hash, .bytes = std::move(bytes)};
    return true;
}

bool ClipboardSync::WriteRemoteClipboard(std::uint8_t type, std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    return ApplyRemoteClipboard(type, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), hash);
}

std::optional<ClipboardPayload> ClipboardSync::LastRemote() const {
    MutexLock lock(mutex_);
    return lastRemote_;
}

}  // namespace vorlyn
