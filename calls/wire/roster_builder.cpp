/*
 * Turns a snapshot of the conversation into the roster one recipient gets. BuildRoster first
 * settles which of the two groups the recipient sees, and that one answer then picks both the
 * header flags and the members listed. The result depends on the arguments alone.
 */
#include "calls/wire/roster_builder.h"

#include <algorithm>

#include "calls/wire/call_roster.h"

namespace vorlyn::hostcall {

namespace {

// Whether `recipient` sees the conversation group.
bool SeesConversation(const RosterState& state, std::uint16_t recipient) {
    // A known member's own group comes before the hosting state: someone from a remote-control
    // session still gets the remote-session roster while a meeting runs.
    if (recipient != kRosterHostId) {
        const auto member = std::ranges::find(state.members, recipient, &RosterMember::id);
        if (member != state.members.end()) return member->inConversation;
    }
    return state.hosting;
}

std::uint32_t HeaderFlags(const RosterState& state, bool conversation) {
    if (!conversation) return kRosterRemoteSessionFlags;
    // The presenter's id takes the low 16 bits of the header flags; the option bits are merged
    // into the same word.
    std::uint32_t flags = state.presenter;
    if (state.chatHostOnly) flags |= kRosterChatHostOnly;
    // The attached bit is reported in direct calls only.
    if (state.directCall) flags |= kRosterDirectCall | (state.remoteAttached ? kRosterRemoteAttached : 0);
    return flags;
}

CallRosterEntry HostEntry(const RosterState& state) {
    return {.id = kRosterHostId,
            .mic = state.hostMicrophoneOn,
            .camera = state.hostCameraOn,
            .cameraAllowed = 1,
            .flags = static_cast<std::uint8_t>(kEntryMayShare | (state.hostCameraForwarded ? 0 : kEntryVideoWithheld)),
            .shareRequest = 0,
            .name = state.hostName};
}

CallRosterEntry MemberEntry(const RosterState& state, const RosterMember& m) {
    // In a direct call an attached remote session withholds the share permission from everyone,
    // while the stored grants stay as they are. Outside one, shareAllowed alone decides.
    const bool mayShare = state.directCall ? m.directShareGranted && m.inConversation && !state.remoteAttached
                                           : m.shareAllowed;
    std::uint8_t flags = 0;
    if (!m.cameraForwarded) flags |= kEntryVideoWithheld;
    if (m.cameraKeyframeWanted) flags |= kEntryCameraKeyframe;
    if (mayShare) flags |= kEntryMayShare;
    if (m.shareRequested) flags |= kEntryShareRequested;
    if (!m.chatAllowed) flags |= kEntryChatBlocked;
    if (m.shareKeyframeWanted) flags |= kEntryShareKeyframe;
    return {.id = m.id,
            .mic = m.microphoneOn,
            .camera = m.cameraOn,
            .cameraAllowed = m.cameraAllowed,
            .flags = flags,
            .shareRequest = state.directCall ? m.shareRequestSequence : std::uint16_t{0},
            .name = m.name};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, common::Error> BuildRoster(const RosterState& state, std::uint16_t recipient) {
    const bool conversation = SeesConversation(state, recipient);
    std::vector<CallRosterEntry> entries;
    entries.reserve(kMaxCallParticipants);
    // The host leads the list in both groups.
    entries.push_back(HostEntry(state));
    for (const RosterMember& member : state.members) {
        // Comparing for equality serves both groups: with `conversation` false, exactly the
        // members outside the conversation are taken.
        if (member.inConversation == conversation) entries.push_back(MemberEntry(state, member));
    }
    // No count is checked above; a group that is too large is refused here, by the encoder.
    return EncodeRoster(recipient, HeaderFlags(state, conversation), entries);
}

}  // namespace vorlyn::hostcall
