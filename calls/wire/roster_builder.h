#pragma once

// How the host writes the roster for one recipient from the state of its conversation. The host's registry takes
// the state under its lock; building is pure.
//
// Two groups of members exist: those that joined through a connection made for the call or meeting (the
// conversation group) and those that joined from ordinary remote-control sessions (the remote-session group). A
// member sees its own group; the host, and an id nobody holds, see the conversation group while the host hosts a
// meeting or direct call and the remote-session group otherwise.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace vorlyn::hostcall {

struct RosterMember {
    std::uint16_t id = 0;
    std::string name;
    bool inConversation = false;  // the conversation group, else the remote-session group
    bool microphoneOn = false;
    bool cameraOn = false;
    bool cameraAllowed = false;
    bool cameraForwarded = true;
    bool cameraKeyframeWanted = false;
    bool shareKeyframeWanted = false;
    bool shareAllowed = false;        // a meeting's permission to present
    bool directShareGranted = false;  // a direct call's grant to present
    bool shareRequested = false;
    std::uint16_t shareRequestSequence = 0;
    bool chatAllowed = true;
};

struct RosterState {
    bool hosting = false;  // a meeting or a direct call
    bool directCall = false;
    bool remoteAttached = false;
    bool chatHostOnly = false;
    std::uint16_t presenter = 0xFFFF;
    std::string hostName;
    bool hostMicrophoneOn = false;
    bool hostCameraOn = false;
    bool hostCameraForwarded = true;
    std::span<const RosterMember> members;  // in the order they joined
};

// The whole roster record addressed to `recipient`; refused when its group holds more than 15 members.
std::expected<std::vector<std::uint8_t>, common::Error> BuildRoster(const RosterState& state, std::uint16_t recipient);

}  // namespace vorlyn::hostcall
