#pragma once

// The viewer's clipboard going to the host: every change of the local clipboard (files, a picture or text) is
// uploaded once, and the text on demand. The session watch thread (viewer/session_watch.h) polls it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/session/clipboard/clipboard_payload.h"

namespace vorlyn {

class ClipboardSync;
struct ViewerSession;

// The local clipboard as the watch reads it. Without a change counter nothing is ever sent.
struct LocalClipboardWatch {
    std::function<std::uint64_t()> changeCount;
    std::function<std::optional<ClipboardPayload>()> read;
};

// The synchroniser's clipboard: its change count, and its content when it is new (not our own write, not already
// read or received).
LocalClipboardWatch WatchOf(ClipboardSync& sync);

class ViewerClipboardWatch {
public:
    // Content already on the clipboard now is not sent; only later changes are.
    ViewerClipboardWatch(ViewerSession& session, LocalClipboardWatch clipboard);
    ViewerClipboardWatch(ViewerSession& session, ClipboardSync& sync) : ViewerClipboardWatch(session, WatchOf(sync)) {}

    // Uploads the clipboard when its change counter moved since the last poll and it has new content.
    void Poll();

private:
    ViewerSession& session_;
    const LocalClipboardWatch clipboard_;
    std::uint64_t seen_;
};

// Sends the local clipboard's text now, even when it was sent before; the number of bytes sent, 0 when there was
// no text or the upload failed.
std::size_t SendViewerClipboardTextNow(ViewerSession* session);

}  // namespace vorlyn
