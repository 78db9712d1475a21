#pragma once

// The connections that joined the hosted meeting or the direct call, and the seat of each: which
// call participant it carries and the peer's key. One mutex guards both lists.
//
// Lock order: this list's mutex, then the call registry's lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlyn {

struct MeetingSeat {
    int socket = -1;
    std::uint16_t participant = 0;  // 0 until the connection's receiver learns it
    std::string peerKey;
};

// Lists the connection and seats it. False (nothing listed) when a hosted meeting is required and
// none is hosted, or when the peer key is banned from the meeting. A known socket keeps its seat;
// a new non-empty key replaces its key.
bool TrackMeetingConnection(int socket, const std::string& peerKey, bool requireHostedMeeting);
// Records the call participant of a listed connection; nothing for an unlisted socket.
void NoteMeetingParticipant(int socket, std::uint16_t participant);
// Unlists the connection and its seat when it ends, so its socket number can be reused safely.
void ForgetMeetingConnection(int socket);

struct MeetingConnectionsCopy {
    std::vector<int> sockets;
    std::vector<std::uint16_t> participants;  // the non-zero participants of all seats
};
MeetingConnectionsCopy CopyMeetingConnections();
// The seat of a participant; none for participant 0 or when nobody has it.
std::optional<MeetingSeat> FindMeetingSeat(std::uint16_t participant);
// Shuts down both ways each of the sockets that is still listed.
void ShutDownListedMeetingConnections(const std::vector<int>& sockets);
// Shuts the socket down both ways when a seat with this socket and this participant still exists.
void ShutDownSeatIfUnchanged(int socket, std::uint16_t participant);

}  // namespace vorlyn
