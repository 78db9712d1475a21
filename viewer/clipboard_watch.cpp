#include "viewer/clipboard_watch.h"

#include <chrono>
#include <string>
#include <thread>

#include "foundation/process/app_running.h"
#include "host/session/clipboard/clipboard_sync.h"
#include "host/session/stream/record_sizes.h"
#include "viewer/viewer_senders.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(300);

}  // namespace

ViewerClipboardWatch::ViewerClipboardWatch(ViewerSession& session, ClipboardSync& sync)
    : session_(session), sync_(sync), seen_(sync.ChangeCount()) {}

void ViewerClipboardWatch::Poll() {
    const std::int64_t count = sync_.ChangeCount();
    if (count == seen_) return;
    seen_ = count;
    ClipboardPayload payload;
    if (!sync_.ReadLocalClipboard(payload, false)) return;
    if (!payload.bytes.empty() && payload.bytes.size() <= stream::kMaxClipboardBytes) {
        SendViewerClipboardPayload(&session_, payload);
    }
}

void RunViewerClipboardWatch(const std::shared_ptr<ViewerSession>& session) {
    ViewerClipboardWatch watch(*session, ClipboardSync::Instance());
    while (g_appRunning.load() && session->running.load()) {
        std::this_thread::sleep_for(kPollInterval);
        watch.Poll();
    }
}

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
