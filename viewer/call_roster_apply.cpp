#include "viewer/call_roster_apply.h"

#include <algorithm>

#include "calls/registry/call_registry.h"
#include "calls/registry/local_media_sources.h"
#include "calls/state/call_state.h"
#include "foundation/logger.h"
#include "net/connect/dial_intent.h"
#include "platform/main_queue.h"

namespace vorlyn {

constinit std::atomic<std::uint16_t> g_localParticipantId{0};

namespace {

const std::shared_ptr<spdlog::logger>& RosterLog() { return common::Logger::GetCoreLogger(); }

// The requests the host puts into the recipient's own entry.
void ApplyOwnEntry(const RosterParty& own, const CallRoster& roster, ViewerSession& session) {
    if ((own.flags & kEntryShareKeyframe) != 0) {
        platform::MainQueue::Instance().Post([] { hostcall::RequestLocalShareKeyframe(); });
    }
    if ((own.flags & kEntryCameraKeyframe) != 0) {
        RosterLog()->info("[CALL] Host asked us to restart our video chain - forcing a keyframe.");
        hostcall::RequestLocalCameraKeyframe();
    }
    if (session.remoteAllowsCamera.exchange(own.cameraAllowed) != own.cameraAllowed) {
        RosterLog()->info("[CALL] Remote end {} our camera (we are participant {} of {}).",
                          own.cameraAllowed ? "ALLOWED" : "has NOT allowed", own.id, roster.parties.size());
    }
    const bool chat = (own.flags & kEntryChatBlocked) == 0;
    if (session.hostAllowsOwnChat.exchange(chat) != chat) {
        RosterLog()->info("[CALL] The host {} our meeting chat (we are participant {}).",
                          chat ? "allows" : "has blocked", own.id);
    }
}

void ApplyParty(const RosterParty& party, const CallRoster& roster, ViewerSession& session,
                call::CallDecodeWorker& decoder) {
    call::CallState& state = hostcall::HostCallState();
    const bool withheld = (party.flags & kEntryVideoWithheld) != 0;
    state.UpsertParticipant(party.id, party.name, party.self);
    state.SetDeviceState(party.id, party.mic, party.camera);
    state.SetVideoWithheld(party.id, withheld);
    state.SetShareState(party.id, (party.flags & kEntryMayShare) != 0, (party.flags & kEntryShareRequested) != 0,
                        party.shareRequest);
    state.SetChatAllowed(party.id, (party.flags & kEntryChatBlocked) == 0);
    if (party.self) ApplyOwnEntry(party, roster, session);
    if (withheld || !party.camera) decoder.Forget(party.id);
}

}  // namespace

void ApplyRoster(const CallRoster& roster, ViewerSession& session, call::CallDecodeWorker& decoder,
                 std::uint16_t& lastPresenter) {
    if (session.joinsConversation) {
        g_localParticipantId.store(roster.recipient);
    } else if (g_hostMeetingActive.load() || g_mediaConversationViewer.load() != 0) {
        return;
    }
    session.memberId.store(roster.recipient);

    for (const RosterParty& party : roster.parties) ApplyParty(party, roster, session, decoder);
    call::CallState& state = hostcall::HostCallState();
    for (const call::ParticipantInfo& participant : state.Participants()) {
        const bool listed = std::ranges::any_of(roster.parties,
                                                [&participant](const RosterParty& party) { return party.id == participant.id; });
        if (listed) continue;
        state.RemoveParticipant(participant.id);
        decoder.Forget(participant.id);
        decoder.ForgetShare(participant.id);
    }

    hostcall::SetLocalCameraBitrate(hostcall::CameraBitrateForParticipants(roster.parties.size()));
    state.SetKind(roster.directCall ? call::ConversationKind::DirectCall : call::ConversationKind::Meeting);
    state.SetRemoteActive(roster.remoteAttached);
    state.SetChatHostOnly(roster.chatHostOnly);
    state.SetPresenter(roster.presenter);
    session.presenting.store(roster.presenter != kRosterNobody && roster.presenter == roster.recipient);

    if (roster.presenter != lastPresenter) {
        if (lastPresenter != kRosterNobody) decoder.ForgetShare(lastPresenter);
        state.ClearShareFrame();
        lastPresenter = roster.presenter;
    }
}

}  // namespace vorlyn
