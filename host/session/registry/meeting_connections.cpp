/*
 * Keeps the process-wide list of hosted-meeting and direct-call sockets together with a seat for
 * each. Tracking adds to both lists, a later note fills in the participant number, and forgetting
 * removes from both, so the two lists cover the same sockets. Readers get copies that can go stale
 * once the lock is released, which is why the shutdown functions look the socket up again before
 * they touch it.
 */
#include "host/session/registry/meeting_connections.h"

#include <sys/socket.h>

#include <algorithm>

#include "calls/registry/call_registry.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct MeetingLists {
    vorlyn::Mutex mutex;
    std::vector<int> connections VORLYN_GUARDED_BY(mutex);
    std::vector<MeetingSeat> seats VORLYN_GUARDED_BY(mutex);
};

// Allocated once and left undeleted, so threads still running during static destruction find a
// live mutex and lists.
MeetingLists& g_meetingConns() {
    static auto& lists = *new MeetingLists;
    return lists;
}

}  // namespace

bool TrackMeetingConnection(int socket, const std::string& peerKey, bool requireHostedMeeting) {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    const auto& calls = hostcall::CallRegistry::Instance();
    // Both refusals come before either list changes; asking the registry under the list mutex
    // keeps the lock order.
    if (requireHostedMeeting && !calls.HostMeetingActive()) return false;
    if (!peerKey.empty() && calls.IsBannedFromMeeting(peerKey)) return false;
    if (std::ranges::find(lists.connections, socket) == lists.connections.end()) lists.connections.push_back(socket);
    const auto seat = std::ranges::find(lists.seats, socket, &MeetingSeat::socket);
    if (seat == lists.seats.end()) {
        lists.seats.push_back({socket, 0, peerKey});
    } else if (!peerKey.empty()) {
        seat->peerKey = peerKey;
    }
    return true;
}

void NoteMeetingParticipant(int socket, std::uint16_t participant) {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    const auto seat = std::ranges::find(lists.seats, socket, &MeetingSeat::socket);
    if (seat != lists.seats.end()) seat->participant = participant;
}

void ForgetMeetingConnection(int socket) {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    std::erase(lists.connections, socket);
    std::erase_if(lists.seats, [socket](const MeetingSeat& seat) { return seat.socket == socket; });
}

MeetingConnectionsCopy CopyMeetingConnections() {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    MeetingConnectionsCopy copy{.sockets = lists.connections, .participants = {}};
    for (const MeetingSeat& seat : lists.seats) {
        // Zero means not yet learned, so sockets can outnumber participants in the copy.
        if (seat.participant != 0) copy.participants.push_back(seat.participant);
    }
    return copy;
}

std::optional<MeetingSeat> FindMeetingSeat(std::uint16_t participant) {
    if (participant == 0) return std::nullopt;
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    const auto seat = std::ranges::find(lists.seats, participant, &MeetingSeat::participant);
    if (seat == lists.seats.end()) return std::nullopt;
    return *seat;
}

void ShutDownListedMeetingConnections(const std::vector<int>& sockets) {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    for (const int socket : sockets) {
        // Unlisting needs the same mutex, so the number cannot be forgotten between this check and
        // the shutdown.
        if (std::ranges::find(lists.connections, socket) != lists.connections.end()) ::shutdown(socket, SHUT_RDWR);
    }
}

void ShutDownSeatIfUnchanged(int socket, std::uint16_t participant) {
    auto& lists = g_meetingConns();
    vorlyn::MutexLock lock(lists.mutex);
    // Both values must match: if socket 7 had participant 3 and the number was reused, the new
    // seat starts at 0 and is spared.
    const bool unchanged = std::ranges::any_of(lists.seats, [&](const MeetingSeat& seat) {
        return seat.socket == socket && seat.participant == participant;
    });
    if (unchanged) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace vorlyn
