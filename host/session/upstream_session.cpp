#include "host/session/upstream_session.h"

#include <algorithm>
#include <atomic>

#include "foundation/settings.h"
#include "net/opening_records.h"

namespace vorlyn {

bool ChatLimiter::Take(std::int64_t nowMs) {
    const double elapsedSeconds = static_cast<double>(std::max<std::int64_t>(nowMs - lastRefillMs, 0)) / 1000.0;
    tokens = std::min(tokens + elapsedSeconds * kPerSecond, kBurst);
    lastRefillMs = nowMs;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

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
