/*
 * Runs the receiving side of one connection from start to cleanup. InputRecvLoop calls StartUp,
 * then ReceiveRecord until it returns false or the link stops running, and finally WindDown.
 * Handlers work on the one UpstreamSession created here, on this thread, and a false from them
 * travels up through ReceiveRecord to end the loop.
 */
#include "host/session/upstream_receiver.h"

#include <sys/socket.h>

#include "calls/supportchat/host_support_chat.h"
#include "foundation/logger.h"
#include "host/privacy/host_privacy.h"
#include "host/session/peer_lifetime.h"
#include "host/session/registry/meeting_connections.h"
#include "host/session/stream/notice_record.h"
#include "host/session/upstream_handlers.h"
#include "net/opening_records.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& UpstreamReceiverLog() { return common::Logger::GetCoreLogger(); }

constexpr std::uint32_t kSupportChatOffered = 1;

bool StartUp(UpstreamSession& session) {
    if (session.setup.announceIdentity && !session.AnswerIdentity()) return false;
    if (!session.MeetingOrCall()) {
        // The result is not checked: on a broken link the receive loop ends at its next read.
        session.link.SendNotice(stream::kNoticeSupportChat, kSupportChatOffered);
        JoinSupportChat(session);
    }
    OpenCameraCall(session);
    return true;
}

// One record: its tag, its fixed header within the kind's limits, then its handler. False ends the receiver.
bool ReceiveRecord(UpstreamSession& session, bool& drainLatePassword) {
    std::uint32_t tag = 0;
    // drainLatePassword is passed by reference so that the one-time allowance, once used, stays
    // used for later records.
    if (!sessionauth::ReadSessionMagic(session.Socket(), drainLatePassword, tag)) return false;
    // Set as soon as a tag arrives, so a record rejected below still counts as a sign of life.
    session.connection.lastUpstreamMs.store(SteadyMillisecondsNow());

    const auto head = stream::ReadRecordHead(stream::ViewerToHostKinds(), tag, session.link.Source());
    if (head) return HandleRecord(session, *head);
    const stream::RecordError& error = head.error();
    // The length of an unknown record cannot be known, so it cannot be skipped and the connection
    // has to close.
    if (error.fault == stream::RecordFault::UnknownTag) {
        UpstreamReceiverLog()->warn("{}: unknown upstream magic {:#010x} - closing.", session.Label(), tag);
    } else if (error.fault == stream::RecordFault::LengthOutOfBounds && error.kind->limitLog != nullptr) {
        UpstreamReceiverLog()->log(error.kind->limitLevel, fmt::runtime(error.kind->limitLog), session.Label(),
                                   error.length, error.kind->maxLength);
    }
    return false;
}

void WindDown(UpstreamSession& session) {
    if (hostprivacy::IsActive()) {
        UpstreamReceiverLog()->warn("{}: connection ended with Privacy Mode on - lowering the overlay.",
                                    session.Label());
        hostprivacy::Disable();
    }
    // The file server sends through the connection's sender, so it is stopped before the sender
    // closes and destroyed after that.
    if (session.files) session.files->Stop();
    supportchat::host::PeerLeft(session.chatPeer);
    LeaveCall(session);
    session.noReferenceReports.End();
    session.shareFlood.End();
    if (session.MeetingOrCall()) ForgetMeetingConnection(session.Socket());
    CloseCameraCall(session);
    session.link.Sender()->Close();
    session.files.reset();
    session.clipboard.Reset();
}

}  // namespace

void InputRecvLoop(HostConnectionState& connection, const ReceiverSetup& setup,
                   hostbroadcast::HostBroadcastEngine& engine) {
    HostPeerLifetime lifetime(
        connection.running, [fd = connection.fd] { ::shutdown(fd, SHUT_RDWR); },
        [&engine] { engine.WakeFrameWaiters(); });
    UpstreamSession session(connection, setup, engine);

    // A local copy, because setup is const and reading the tags uses the allowance up.
    bool drainLatePassword = setup.drainLatePassword;
    if (StartUp(session)) {
        while (session.link.Running() && ReceiveRecord(session, drainLatePassword)) {
        }
    }
    // Comes before WindDown so that the connection's other threads are told to end before its
    // resources are taken down. It also runs when StartUp failed.
    lifetime.End();
    WindDown(session);
}

}  // namespace vorlyn
