/*
 * Runs one polling loop per session that reports whether video is wanted and polls the clipboard
 * watch, until the application or the session stops.
 */
#include "viewer/session_watch.h"

#include <thread>

#include "foundation/process/app_running.h"
#include "host/session/stream/input_messages.h"
#include "viewer/session_recording.h"

namespace vorlyn {

std::uint64_t VideoWantedValue(bool tabShown, bool recording) { return tabShown || recording ? 1 : 0; }

void RunSessionWatch(const std::shared_ptr<ViewerSession>& session, SessionWatchSeams seams) {
    ViewerClipboardWatch clipboard(*session, std::move(seams.clipboard));
    auto lastVisibility = std::chrono::steady_clock::now();
    while (g_appRunning.load() && session->running.load()) {
        std::this_thread::sleep_for(seams.poll);
        // Checked again after the sleep, so nothing is sent for a session that stopped meanwhile.
        if (!g_appRunning.load() || !session->running.load()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastVisibility >= seams.visibilityInterval) {
            // The time moves on even without a socket, so a skipped report waits a full interval.
            // With the default 300 ms poll and 5000 ms interval, the first report comes after
            // about 5.1 s.
            lastVisibility = now;
            if (session->socket.load() >= 0) {
                const bool recording = seams.recording ? seams.recording() : SessionRecords(*session);
                session->SendPacket({.message = stream::kMessageVideoWanted,
                                     .wParam = VideoWantedValue(session->tabShown.load(), recording)});
            }
        }
        clipboard.Poll();
    }
}

}  // namespace vorlyn
