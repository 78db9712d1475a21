#include "viewer/host_notices.h"

#include <string>

#include "calls/supportchat/viewer_support_chat.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/panel/panel_model.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "host/session/stream/notice_record.h"
#include "net/connect/dialled_id.h"
#include "platform/main_queue.h"
#include "viewer/remote_restart.h"
#include "viewer/session_callbacks.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kNoticeRestartOffered = 11;
constexpr std::uint32_t kNoticeRestartScheduled = 12;
constexpr std::uint32_t kNoticeRestartFailed = 13;
constexpr std::uint32_t kMaxAudioState = 4;
constexpr std::uint32_t kSelectionNone = 0;
constexpr std::uint32_t kSelectionAll = 1;
constexpr std::uint32_t kFirstDisplaySelection = 2;

const std::shared_ptr<spdlog::logger>& NoticesLog() { return common::Logger::GetCoreLogger(); }

void EndsOnPurpose(ViewerSession& session, std::uint32_t value) {
    session.remoteEndReason = value <= 1 ? 1 : value;
    session.remoteEndedOnPurpose.store(true);
    NoticesLog()->info("[SESSION] Remote is ending this session on purpose (reason {}).", value);
}

// The transfer queue a session's file client takes over: a device ID's by its nine digits however they were typed,
// so that its unfinished jobs go on by themselves on the next connection; an address's by its text, whose jobs
// wait for the user, as the same address may lead to another computer.
struct QueueTarget {
    std::string key;
    bool resumeInherited = false;
};

QueueTarget FileQueueTarget(const ViewerSession& session) {
    const std::string& typed = session.dialTarget.empty() ? session.label : session.dialTarget;
    if (DialledDeviceId(typed) != 0) return {TargetDigits(typed), true};
    return {typed, false};
}

void OfferFiles(const std::shared_ptr<ViewerSession>& shared, std::uint32_t version) {
    ViewerSession& session = *shared;
    if (session.viewOnly || session.fileClient || version == 0) return;
    const QueueTarget target = FileQueueTarget(session);
    const std::string& name = target.key;
    auto client = std::make_shared<fx::FileXferClient>(name, SendVectorWhileAlive(shared), fx::FileXferClient::Clock(),
                                                       target.resumeInherited);
    session.fileClient = client;
    const std::wstring peer = session.PeerLabel();
    const std::wstring wideName(name.begin(), name.end());
    files::AttachClient(session.id, client, peer.empty() ? wideName : peer + L" \u00B7 " + wideName,
                        FileTransferPauseHook(shared));
    NoticesLog()->info("[FILES] The remote PC offers the file browser (v{}).", version);
}

void OfferSupportChat(const std::shared_ptr<ViewerSession>& shared, std::uint32_t version) {
    ViewerSession& session = *shared;
    if (session.joinsConversation || version == 0) return;
    supportchat::viewer::Attach(session.id, ViewerSessionLabel(session), SupportChatHistoryKey(session),
                                SendWhileAlive(shared));
    NoticesLog()->info("[CHAT] The remote PC offers support chat (v{}).", version);
}

void OfferRestart(ViewerSession& session, std::uint32_t value) {
    if (session.viewOnly) return;
    const bool safeMode = (value >> 8 & 0x1) != 0;
    session.restartOffered.store(true);
    session.safeModeAvailable.store(safeMode);
    NoticesLog()->info("[RESTART] The remote PC offers restart and reconnect (v{}, Safe Mode {}).", value & 0xFF,
                       safeMode ? "available" : "unavailable - no wired network");
}

// The host's display status: the number of screens for the Screens menu, and whether the screen
// this viewer chose is unavailable.
void ApplyDisplayStatus(ViewerSession& session, std::uint32_t status) {
    const std::uint32_t selection = status & 0xFF;
    session.screenCount.store(status >> 16 & 0xFF);
    if (selection == kSelectionNone) {
        session.selectedScreen.store(-2);
    } else if (session.selectedScreen.load() == -2) {
        session.selectedScreen.store(selection == kSelectionAll ? -1
                                                                : static_cast<std::int32_t>(selection - kFirstDisplaySelection));
    }
}

}  // namespace

std::string SupportChatHistoryKey(const ViewerSession& session) {
    const std::string& typed = session.dialTarget.empty() ? session.label : session.dialTarget;
    if (DialledDeviceId(typed) != 0) return TargetDigits(typed);
    const std::wstring peer = session.PeerLabel();
    if (peer.empty()) return {};
    return typed + '\n' + WideToUtf8(peer);
}

void ApplyHostNotice(const std::shared_ptr<ViewerSession>& shared, std::uint32_t code, std::uint32_t value) {
    ViewerSession& session = *shared;
    switch (code) {
        case stream::kNoticeSessionEnds:
            EndsOnPurpose(session, value);
            break;
        case stream::kNoticeFileBrowser:
            OfferFiles(shared, value);
            break;
        case kNoticeRestartOffered:
            OfferRestart(session, value);
            break;
        case kNoticeRestartScheduled:
            platform::MainQueue::Instance().Post([id = session.id] { OnRestartScheduled(id); });
            break;
        case kNoticeRestartFailed:
            platform::MainQueue::Instance().Post([id = session.id, value] { OnRestartFailed(id, value); });
            break;
        case stream::kNoticeSupportChat:
            OfferSupportChat(shared, value);
            break;
        case stream::kNoticeSoundStatus:
            if (value <= kMaxAudioState) session.remoteAudioState.store(value);
            break;
        case stream::kNoticeDisplayStatus:
            // The value 1 offers the camera call; any other value is a display status, which leaves the offer as it
            // is (the host sends display statuses all session long, and withdrawing the offer would end the session
            // at the next camera-call record).
            if (value == kCameraCallOffered) {
                session.remoteCameraAvailable.store(!session.joinsConversation);
            } else {
                ApplyDisplayStatus(session, value);
            }
            break;
        default:
            break;
    }
}

}  // namespace vorlyn
