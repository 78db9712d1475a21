/*
 * Winds up an accepted session in a fixed order: its workers and socket stop first, then the end
 * is logged and its duration recorded, then shared audio and call state are released. Last comes
 * the choice between recovery, which keeps the session registered, and removal from the registry.
 * Audio players and call state are shared with other sessions and a hosted meeting, so they are
 * reset only when those no longer need them. Work for the user interface is posted to the main
 * queue.
 */
#include "viewer/session_teardown.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "calls/cameracall/camera_call.h"
#include "calls/registry/call_outbox.h"
#include "calls/registry/call_registry.h"
#include "calls/state/call_state.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "directory/connection_history.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/panel/panel_model.h"
#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/connect/ui_hooks.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "viewer/call_roster_apply.h"
#include "viewer/recovery_ui.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_senders.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& TeardownLog() { return common::Logger::GetCoreLogger(); }

// Whole milliseconds of the steady clock, so a change of the system time does not disturb the
// measured duration.
std::int64_t TeardownSteadyMs() { return platform::SteadyNanoseconds() / 1'000'000; }

// The ended session is skipped by address, since it may still be in the snapshot with its running
// flag set.
bool AnotherSessionRuns(const ViewerSession& ended) {
    for (const auto& session : ViewerSessionsSnapshot()) {
        if (session.get() != &ended && session->running.load()) return true;
    }
    return false;
}

}  // namespace

// Reasons 4 and 5 share one line, and an unknown reason such as 9 gets the general line, so a new
// code from the host still produces a message.
std::wstring AnnouncedEndLine(std::uint32_t reason) {
    switch (reason) {
        case 1: return L"[-] The remote user closed the session (on purpose, not a lost connection).";
        case 2: return L"[-] The remote PC closed VorlYn-Remote. Session closed by remote.";
        case 3: return L"[-] The meeting was ended by the host.";
        case 4:
        case 5: return L"[-] The host removed you from the meeting.";
        default: return L"[-] Session closed by remote.";
    }
}

// An end announced by the host does not rule recovery out here; FinishAcceptedSession passes the
// reason along instead.
bool QualifiesForRecovery(const ViewerSession& session, bool applicationRunning) {
    return applicationRunning && session.accepted.load() && session.pictureReady.load() && !session.closing.load() &&
           !session.joinsConversation && !session.isCallRemote;
}

// The session is still used after it leaves the registry, so the caller's shared pointer must keep
// it alive until this returns.
bool FinishAcceptedSession(const std::shared_ptr<ViewerSession>& shared) {
    ViewerSession& session = *shared;
    const std::uint64_t id = session.id;
    remotecamera::Close(session.TakeRemoteCamera());
    if (session.callOutbox) session.callOutbox->Stop();
    session.ReleaseSocket();
    // A session kept for recovery lives on, but its pump has nothing left to send.
    session.StopUpstreamPump();
    supportchat::viewer::Detach(id);
    // The local shared pointer keeps the client alive through both Stop and DetachClient.
    if (const std::shared_ptr<fx::FileXferClient> client = session.fileClient) {
        client->Stop();
        files::DetachClient(id);
    }

    const bool announced = session.remoteEndedOnPurpose.load();
    if (announced) {
        AppendLog(AnnouncedEndLine(session.remoteEndReason));
        TeardownLog()->info("[SESSION-END] Deliberate close by the remote side (reason {}) - no automatic reconnect.",
                            session.remoteEndReason);
    } else {
        AppendLog(L"[*] Remote Desktop session closed.");
        // With closing set, the end was asked for on this side, so it is not logged as a lost
        // link.
        if (!session.closing.load())
            TeardownLog()->info("[SESSION-END] Link lost without a goodbye from the remote side.");
    }
    UploadViewerSessionLog(shared);
    const std::int64_t connectedAt = session.connectedAtMs.load();
    const std::int64_t seconds = (TeardownSteadyMs() - connectedAt) / 1000;
    // The division drops part seconds, so 12,999 ms counts as 12 s. The clamp keeps a negative or
    // very large difference from wrapping in the 32-bit field.
    ConnectionHistory::Instance().RecordDuration(
        session.historyKey,
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max())));
    PostSessionsChanged();

    vieweraudio::Player::Instance().ForgetConversation(id);
    vieweraudio::Player::MicInstance().ForgetConversation(id);
    hostcall::CallRegistry& calls = hostcall::CallRegistry::Instance();
    // The players serve the whole process: this session's conversation is always forgotten, but
    // playback stops only when no other session runs and no hosted meeting is active.
    if (!AnotherSessionRuns(session) && !calls.HostMeetingActive()) {
        vieweraudio::Player::Instance().Stop();
        vieweraudio::Player::MicInstance().Stop();
    }
    if (session.joinsConversation && !calls.HostMeetingActive()) {
        // The busy state is worked out afresh rather than simply cleared: it stays on while
        // g_mediaConversationViewer still names a viewer.
        calls.SetOutgoingCallBusy(g_mediaConversationViewer.load() != 0);
        hostcall::HostCallState().Clear();
    }
    if (session.joinsConversation) g_localParticipantId.store(0);

    if (QualifiesForRecovery(session, g_appRunning.load())) {
        // 0 tells recovery that the host announced no end.
        const std::uint32_t reason = announced ? session.remoteEndReason : 0;
        // Only the id and reason travel to the main thread, so the queued block does not extend
        // the session's life.
        platform::MainQueue::Instance().Post([id, reason] { BeginViewerRecovery(id, reason); });
        return true;
    }
    RemoveViewerSession(&session);
    // The dashboard's line said the session was streaming; with no session left it says that it ended.
    if (!AnotherSessionRuns(session)) PostStatus("Disconnected. The session has ended.", false);
    platform::MainQueue::Instance().Post([id] {
        // The installed interface is looked up when the block runs, since there may be none by
        // then.
        if (RecoveryUi* ui = InstalledRecoveryUi()) ui->DetachCanvas(id);
    });
    return false;
}

}  // namespace vorlyn
