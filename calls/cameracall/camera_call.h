#pragma once

// The camera call inside a remote-control connection: a one-to-one camera-and-voice conversation whose records
// travel on the connection's session stream. Each connection, on the viewer and on the host, opens one endpoint;
// at most one conversation exists in the process. Every decision (invitations, answers, the end) is taken on the
// main queue; media are handled on the connection's receive thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls/camera/camera_call_record.h"
#include "calls/camera/camera_call_voice.h"
#include "calls/registry/call_outbox.h"

namespace vorlyn::remotecamera {

struct Endpoint;

// The viewer opens one endpoint per remote-control session (its session id as connectionId); the host one per
// viewer connection that may carry a camera call (connectionId 0). `send` writes one whole record on the
// connection; it is called on the endpoint's own sender thread. Null when no sender thread can be had.
std::shared_ptr<Endpoint> Open(hostcall::Outbox::SendFunction send, bool isHost, std::wstring peerName,
                               std::uint64_t connectionId);
// The connection ended: only the first call acts; the conversation on it ends on the main queue. Never blocks on
// the conversation. Nothing for a null endpoint.
void Close(const std::shared_ptr<Endpoint>& endpoint);
// One record read from the session stream, on the connection's receive thread. The readers end the connection on
// a header that is not Valid before they read its payload.
void Receive(const std::shared_ptr<Endpoint>& endpoint, const Header& header, std::vector<std::uint8_t> payload);
// The local user asks for a camera call on this connection.
void Invite(const std::shared_ptr<Endpoint>& endpoint);

// A camera call exists, ringing included. Device tests, meetings and calls do not start while it does.
bool Busy();
// Application exit: the conversation ends with the peer told, later events are ignored, the pointer watch stops.
// Main thread.
void Shutdown();

}  // namespace vorlyn::remotecamera
