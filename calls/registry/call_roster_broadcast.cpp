#include <algorithm>
#include <array>
#include <utility>

#include "calls/registry/call_registry.h"
#include "calls/registry/forward_selection.h"
#include "calls/registry/participant_media.h"
#include "calls/registry/local_media_sources.h"
#include "calls/wire/call_text.h"
#include "calls/wire/roster_builder.h"
#include "foundation/logger.h"

namespace vorlyn::hostcall {

namespace {

const std::shared_ptr<spdlog::logger>& RosterBroadcastLog() { return common::Logger::GetCoreLogger(); }

std::wstring Wide(const std::string& utf8) {
    return FromUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

}  // namespace

bool CallRegistry::MayShareLocked(const Member& member) const {
    if (!IsDirectLocked()) return member.shareAllowed;
    return member.directShareGranted && member.inConversation && !callRemote_;
}

bool CallRegistry::RecomputeForwardedLocked(bool& hostNewlyForwarded) {
    std::array<ForwardCandidate, kMaxMembers + 1> candidates{};
    std::array<std::uint16_t, kMaxMembers + 1> pinned{};
    std::size_t candidateCount = 0;
    std::size_t pinnedCount = 0;
    candidates[candidateCount++] = {.id = kHostMember,
                                    .eligible = hostCamera_,
                                    .presenting = presenter_ == kHostMember,
                                    .score = hostVoiceMs_};
    if (hostCameraForwarded_) pinned[pinnedCount++] = kHostMember;
    for (const Member& member : members_) {
        if (!ShownByHostLocked(member)) continue;
        candidates[candidateCount++] = {.id = member.id,
                                        .eligible = member.camera && member.cameraAllowed,
                                        .presenting = presenter_ == member.id,
                                        .score = member.lastVoiceMs};
        if (member.cameraForwarded) pinned[pinnedCount++] = member.id;
    }
    const std::size_t parties = members_.size() + 1;
    const std::vector<std::uint16_t> selected =
        SelectForwardedCameras(std::span(candidates.data(), candidateCount), std::span(pinned.data(), pinnedCount),
                               parties);
    const auto isSelected = [&selected](std::uint16_t id) { return std::ranges::find(selected, id) != selected.end(); };

    bool changed = false;
    if (const bool host = isSelected(kHostMember); host != hostCameraForwarded_) {
        hostCameraForwarded_ = host;
        hostNewlyForwarded = host;
        changed = true;
    }
    for (Member& member : members_) {
        const bool forwarded = isSelected(member.id);
        if (forwarded == member.cameraForwarded) continue;
        member.cameraForwarded = forwarded;
        if (forwarded) member.cameraKeyframeWanted = true;
        changed = true;
    }
    if (changed) {
        RosterBroadcastLog()->info("[CALL] Forwarding set is now {} of {} camera(s).", selected.size(), parties);
    }
    return changed;
}

void CallRegistry::MirrorIntoHostModelLocked() {
    call::CallState& model = HostCallState();
    model.SetKind(kind_);
    model.SetRemoteActive(IsDirectLocked() && callRemote_);
    model.UpsertParticipant(kHostMember, Wide(hostName_), true);
    model.SetDeviceState(kHostMember, hostMic_, hostCamera_);
    model.SetPresenter(presenter_);
    for (const Member& member : members_) {
        if (!ShownByHostLocked(member)) continue;
        model.UpsertParticipant(member.id, Wide(member.name), false);
        model.SetDeviceState(member.id, member.mic, member.camera);
        model.SetVideoWithheld(member.id, !member.cameraForwarded);
        model.SetShareState(member.id, MayShareLocked(member), member.shareRequested,
                            IsDirectLocked() ? member.shareRequestSeq : std::uint16_t{0});
        model.SetChatAllowed(member.id, member.chatAllowed);
    }
    model.SetShareState(kHostMember, true, false, 0);
    model.SetChatHostOnly(chatHostOnly_);

    for (const call::ParticipantInfo& party : model.Participants()) {
        if (party.id == kHostMember) continue;
        const Member* member = FindLocked(party.id);
        if (member != nullptr && ShownByHostLocked(*member)) continue;
        model.RemoveParticipant(party.id);
        ForgetParticipantMedia(party.id);
        RosterBroadcastLog()->info("[CALL] Removed participant {} from the local view.", party.id);
    }
}

void CallRegistry::BroadcastRoster() {
    MutexLock order(broadcastMutex_);
    std::array<std::pair<std::shared_ptr<Outbox>, Outbox::Record>, kMaxMembers> rosters;
    std::size_t rosterCount = 0;
    bool hostNewlyForwarded = false;
    std::size_t parties = 0;
    {
        MutexLock lock(mutex_);
        // The forwarding set first, so that the host's own view and the rosters show the same set.
        RecomputeForwardedLocked(hostNewlyForwarded);
        MirrorIntoHostModelLocked();
        parties = members_.size() + 1;

        std::array<RosterMember, kMaxMembers> listed;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            const Member& m = members_[i];
            listed[i] = {.id = m.id,
                         .name = m.name,
                         .inConversation = m.inConversation,
                         .microphoneOn = m.mic,
                         .cameraOn = m.camera,
                         .cameraAllowed = m.cameraAllowed,
                         .cameraForwarded = m.cameraForwarded,
                         .cameraKeyframeWanted = m.cameraKeyframeWanted,
                         .shareKeyframeWanted = m.shareKeyframeWanted,
                         .shareAllowed = m.shareAllowed,
                         .directShareGranted = m.directShareGranted,
                         .shareRequested = m.shareRequested,
                         .shareRequestSequence = m.shareRequestSeq,
                         .chatAllowed = m.chatAllowed};
        }
        const RosterState state{.hosting = hosting_,
                                .directCall = IsDirectLocked(),
                                .remoteAttached = IsDirectLocked() && callRemote_,
                                .chatHostOnly = chatHostOnly_,
                                .presenter = presenter_,
                                .hostName = hostName_,
                                .hostMicrophoneOn = hostMic_,
                                .hostCameraOn = hostCamera_,
                                .hostCameraForwarded = hostCameraForwarded_,
                                .members = std::span(listed.data(), members_.size())};
        for (Member& member : members_) {
            if (!member.outbox) continue;
            member.outbox->SetPresentationActive(presenter_ != kNoMember);
            auto roster = BuildRoster(state, member.id);
            if (!roster) continue;
            rosters[rosterCount++] = {member.outbox,
                                      std::make_shared<const std::vector<std::uint8_t>>(std::move(*roster))};
        }
        // Each request travels in exactly one roster.
        for (Member& member : members_) member.cameraKeyframeWanted = member.shareKeyframeWanted = false;
    }
    SetLocalCameraBitrate(CameraBitrateForParticipants(parties));
    if (hostNewlyForwarded) RequestLocalCameraKeyframe();
    for (std::size_t i = 0; i < rosterCount; ++i) {
        rosters[i].first->Push(MediaClass::kControl, kHostMember, std::move(rosters[i].second), false);
    }
}

}  // namespace vorlyn::hostcall
