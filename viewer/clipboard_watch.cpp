/*
 * Polls a change counter and uploads the local clipboard when the counter moves; a separate call
 * sends the current text at once, without touching the watch's counter.
 */
#include "viewer/clipboard_watch.h"

#include <string>

#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/record_sizes.h"
#include "viewer/viewer_senders.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// Both lambdas hold sync by reference, so it must outlive the returned watch.
LocalClipboardWatch WatchOf(ClipboardSync& sync) {
    return {.changeCount = [&sync] { return static_cast<std::uint64_t>(sync.ChangeCount()); },
            .read = [&sync]() -> std::optional<ClipboardPayload> {
                ClipboardPayload payload;
                if (!sync.ReadLocalClipboard(payload, false)) return std::nullopt;
                return payload;
            }};
}

// Starting from the current count keeps content copied before the watch existed from being sent.
// The count is read through the member because the parameter is already moved from, so clipboard_
// must be declared before seen_.
ViewerClipboardWatch::ViewerClipboardWatch(ViewerSession& session, LocalClipboardWatch clipboard)
    : session_(session),
      clipboard_(std::move(clipboard)),
      seen_(clipboard_.changeCount ? clipboard_.changeCount() : 0) {}

void ViewerClipboardWatch::Poll() {
    if (!clipboard_.changeCount) return;
    const std::uint64_t count = clipboard_.changeCount();
    if (count == seen_) return;
    // Recorded before the read, so a failed read, an oversized content or a failed send is not
    // retried until the next change.
    seen_ = count;
    if (!clipboard_.read) return;
    const std::optional<ClipboardPayload> content = clipboard_.read();
    if (content && !content->bytes.empty() && content->bytes.size() <= stream::kMaxClipboardBytes) {
        SendViewerClipboardPayload(&session_, *content);
    }
}

// Returns the bytes of text sent, or 0 when nothing was read or the upload failed.
std::size_t SendViewerClipboardTextNow(ViewerSession* session) {
    std::string text;
    std::uint64_t hash = 0;
    if (session == nullptr || !ClipboardSync::Instance().ReadLocalText(text, hash, true) || text.empty()) return 0;
    const ClipboardPayload payload{.type = static_cast<std::uint8_t>(ClipboardPayloadType::kText),
                                   .hash = hash,
                                   .bytes = {text.begin(), text.end()}};
    return SendViewerClipboardPayload(session, payload) ? text.size() : 0;
}

}  // namespace vorlyn
