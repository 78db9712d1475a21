#pragma once

// The viewer's clipboard going to the host: every change of the local clipboard (files, a picture or text) is
// uploaded once, and the text on demand.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlyn {

class ClipboardSync;
struct ViewerSession;

class ViewerClipboardWatch {
public:
    // Content already on the clipboard now is not sent; only later changes are.
    ViewerClipboardWatch(ViewerSession& session, ClipboardSync& sync);

    // Uploads the clipboard when it changed since the last poll and the synchroniser has new content for it.
    void Poll();

private:
    ViewerSession& session_;
    ClipboardSync& sync_;
    std::int64_t seen_;
};

// Polls the system clipboard for the session every 300 ms while the application and the session run.
void RunViewerClipboardWatch(const std::shared_ptr<ViewerSession>& session);

// Sends the local clipboard's text now, even when it was sent before; the number of bytes sent, 0 when there was
// no text or the upload failed.
std::size_t SendViewerClipboardTextNow(ViewerSession* session);

}  // namespace vorlyn
