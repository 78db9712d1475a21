#include "host/session/registry/host_wide_commands.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "host/session/registry/detached_work.h"
#include "host/session/registry/host_connections.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/registry/notice_channels.h"
#include "host/session/stream/notice_record.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;

// How long the viewers get to read the notice before their sockets are shut down, and how long an
// announcement waits for its writes.
constexpr auto kNoticeGrace = 250ms;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

stream::NoticeRecordBytes SessionEndNotice(std::uint32_t reason) {
    return stream::EncodeNoticeRecord({stream::kNoticeSessionEnds, reason});
}

// Shared by an announcement and its writer threads, which may outlive it.
struct AnnounceProgress {
    vorlyn::Mutex mutex;
    std::condition_variable changed;
    std::size_t pending VORLYN_GUARDED_BY(mutex) = 0;
    std::size_t delivered VORLYN_GUARDED_BY(mutex) = 0;

    void Finish(bool sent) {
        {
            vorlyn::MutexLock lock(mutex);
            if (sent) ++delivered;
            --pending;
        }
        changed.notify_all();
    }
};

// On a thread of its own, or on this one when none can be started.
void RunDetached(std::function<void()> work) {
    if (!StartDetached(work)) work();
}

void DropAll() {
    AnnounceSessionEnding(kSessionEndDisconnectPressed, false);
    std::this_thread::sleep_for(kNoticeGrace);
    const std::vector<int> sockets = HostConnectionSockets();
    for (const int socket : sockets) ::shutdown(socket, SHUT_RDWR);
    Log()->info("Session banner Disconnect - {} connection(s) dropped.", sockets.size());
}

void RemoveParticipant(std::uint16_t participant, bool ban) {
    const std::optional<MeetingSeat> seat = FindMeetingSeat(participant);
    if (!seat || seat->socket == -1) {
        Log()->warn("[MEETING] Cannot remove participant {} - not seated.", participant);
        return;
    }
    auto& calls = hostcall::CallRegistry::Instance();
    if (ban) {
        if (seat->peerKey.empty()) {
            Log()->warn(
                "[MEETING] Participant {} has no device fingerprint - removed, but the ban cannot stop them "
                "rejoining.",
                participant);
        }
        calls.BanFingerprint(seat->peerKey);
    }
    const auto notice = SessionEndNotice(ban ? kSessionEndRemovedAndBanned : kSessionEndRemoved);
    calls.SendControlTo(participant, notice.data(), notice.size());
    std::this_thread::sleep_for(kNoticeGrace);
    ShutDownSeatIfUnchanged(seat->socket, participant);
    Log()->info("[MEETING] The host {} participant {}.", ban ? "removed and banned" : "removed", participant);
}

}  // namespace

void AnnounceSessionEnding(std::uint32_t reason, bool meetingOnly) {
    std::vector<std::shared_ptr<NoticeChannel>> channels = NoticeChannels();
    if (meetingOnly) {
        const std::vector<int> meeting = CopyMeetingConnections().sockets;
        std::erase_if(channels, [&](const auto& channel) {
            return std::ranges::find(meeting, channel->Socket()) == meeting.end();
        });
    }
    if (channels.empty()) return;

    auto progress = std::make_shared<AnnounceProgress>();
    {
        vorlyn::MutexLock lock(progress->mutex);
        progress->pending = channels.size();
    }
    const auto notice = SessionEndNotice(reason);
    for (const auto& channel : channels) {
        const bool started = StartDetached(
            [channel, progress, notice] { progress->Finish(channel->Send(notice.data(), notice.size())); });
        if (!started) progress->Finish(false);
    }

    std::size_t delivered = 0;
    {
        vorlyn::MutexLock lock(progress->mutex);
        progress->changed.wait_for(lock.native(), kNoticeGrace,
                                   [&]() VORLYN_REQUIRES(progress->mutex) { return progress->pending == 0; });
        delivered = progress->delivered;
    }
    Log()->info("Announced session end (reason {}) to {} of {} connection(s).", reason, delivered, channels.size());
}

void DropAllViewerConnections() { RunDetached(DropAll); }

void EndMeetingConnections(std::uint32_t reason) {
    auto& calls = hostcall::CallRegistry::Instance();
    calls.SetHostMeetingActive(false);
    MeetingConnectionsCopy meeting = CopyMeetingConnections();
    if (meeting.sockets.empty()) return;

    const auto notice = SessionEndNotice(reason);
    std::size_t told = 0;
    for (const std::uint16_t participant : meeting.participants) {
        if (calls.SendControlTo(participant, notice.data(), notice.size())) ++told;
    }
    Log()->info("Meeting ended by the host - {} connection(s) told, {} to drop.", told, meeting.sockets.size());
    RunDetached([sockets = std::move(meeting.sockets)] {
        std::this_thread::sleep_for(kNoticeGrace);
        ShutDownListedMeetingConnections(sockets);
    });
}

void ModerateMeetingParticipant(MeetingModeration action, std::uint16_t participant) {
    auto& calls = hostcall::CallRegistry::Instance();
    switch (action) {
        case MeetingModeration::kChatForEverybody:
        case MeetingModeration::kChatHostOnly:
            calls.SetChatHostOnly(action == MeetingModeration::kChatHostOnly);
            return;
        case MeetingModeration::kAllowShare:
        case MeetingModeration::kForbidShare:
            if (participant != 0) calls.SetShareAllowed(participant, action == MeetingModeration::kAllowShare);
            return;
        case MeetingModeration::kAllowChat:
        case MeetingModeration::kForbidChat:
            if (participant != 0) calls.SetChatAllowed(participant, action == MeetingModeration::kAllowChat);
            return;
        case MeetingModeration::kRemove:
        case MeetingModeration::kRemoveAndBan:
            if (participant != 0) {
                const bool ban = action == MeetingModeration::kRemoveAndBan;
                RunDetached([participant, ban] { RemoveParticipant(participant, ban); });
            }
            return;
    }
}

}  // namespace vorlyn
