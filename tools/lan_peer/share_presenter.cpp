/*
 * Drives screen sharing for one session through repeated Poll calls. The first call records the
 * wish in the session and queues the request; every call then brings the process-wide sharer in
 * line with the session's flags. The sharer is handed three functions that send bytes, tell
 * whether sharing may go on, and withdraw the wish. Poll sets the wish only once, so it does not
 * ask again after a withdrawal.
 */
#include "tools/lan_peer/share_presenter.h"

#include "calls/share/screen_sharer.h"
#include "host/session/stream/input_messages.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/viewer_session.h"

namespace vorlyn::lanpeer {

namespace {

void QueueShareRequest(ViewerSession& session, bool want) {
    session.QueueCallPacket({.message = stream::kMessageScreenShareRequest, .wParam = want ? 1u : 0u});
}

// The session is open, the host lets it present and it still wants to.
bool MayShare(const ViewerSession& session) {
    return session.running.load() && session.socket.load() != -1 && session.presenting.load() &&
           session.presentRequested.load();
}

}  // namespace

// The sharer is one instance for the whole process and does not end with this object by itself.
SharePresenter::~SharePresenter() { share::ScreenSharer::Instance().Stop(); }

void SharePresenter::Poll() {
    if (!asked_) {
        asked_ = true;
        session_->presentRequested.store(true);
        QueueShareRequest(*session_, true);
        Report("share asked");
    }
    share::ScreenSharer& sharer = share::ScreenSharer::Instance();
    if (!MayShare(*session_)) {
        sharer.Stop();
        return;
    }
    if (sharer.Running()) return;
    // The sharer's functions hold the session weakly: a share must not keep a closed session alive.
    const std::weak_ptr<ViewerSession> weak = session_;
    sharer.Start(
        [weak](const std::uint8_t* bytes, std::size_t length) {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            return session && session->SendBytes(bytes, length);
        },
        [weak] {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            return session && MayShare(*session);
        },
        [weak] {
            const std::shared_ptr<ViewerSession> session = weak.lock();
            if (!session) return;
            // Clearing the wish makes MayShare false, so the next Poll stops the sharer instead of
            // starting it again.
            session->presentRequested.store(false);
            QueueShareRequest(*session, false);
            Report("share stopped");
        });
    Report("sharing");
}

}  // namespace vorlyn::lanpeer
