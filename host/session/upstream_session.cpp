#include "host/session/upstream_session.h"

#include <atomic>

#include "foundation/settings.h"
#include "net/opening_records.h"

namespace vorlyn {

namespace {

// Support-chat peer ids are never reused in the process, so a record queued for a connection that ended never
// reaches a later one that got the same socket.
std::uint64_t NextChatPeer() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

}  // namespace

UpstreamSession::UpstreamSession(HostConnectionState& state, const ReceiverSetup& receiverSetup,
                                 hostbroadcast::HostBroadcastEngine& broadcastEngine)
    : connection(state),
      setup(receiverSetup),
      engine(broadcastEngine),
      link(state),
      refusal(state, receiverSetup.viewOnly),
      peerName(receiverSetup.peerName),
      noReferenceName(state.label + ": viewer's reports of no reference frame"),
      noReferenceReports(noReferenceName, kFloodSettleNs),
      shareFloodName(state.label + ": share requests over the limit"),
      shareFlood(shareFloodName, kFloodSettleNs),
      elevation(state.label, link.Sender()),
      chatPeer(NextChatPeer()) {}

void UpstreamSession::Queue(RemoteCommand command) {
    command.sequence = ++commandSequence;
    command.gate = connection.gate;
    command.source = ConnectionId();
    command.loopback = connection.loopback.load();
    RemoteInteractionQueue::Instance().Push(std::move(command));
}

bool UpstreamSession::AnswerIdentity() {
    if (identitySent) return true;
    identitySent = true;
    std::string name;
    std::string organisation;
    settings::IdentityUtf8(name, organisation);
    return link.Send(EncodeIdentityRecord(name, organisation, 0));
}

}  // namespace vorlyn
