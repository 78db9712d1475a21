#pragma once

// The upstream receiver's record handlers. Each returns false when the connection must end; a record it drops has
// been read or drained whole.

#include "host/session/stream/input_packet.h"
#include "host/session/stream/record_reader.h"
#include "host/session/upstream_session.h"

namespace vorlyn {

// Any record whose fixed header has been read: dispatch on its tag.
bool HandleRecord(UpstreamSession& session, const stream::RecordHead& head);

// `INPT`: a control request, or input for the remote interaction queue.
bool HandleInputPacket(UpstreamSession& session, const stream::InputPacket& packet);

// The two clipboard forms: the "CLIP" record and the clipboard-chunk input packet (its bytes follow the packet).
bool HandleClipboardRecord(UpstreamSession& session, const stream::RecordHead& head);
bool HandleClipboardChunk(UpstreamSession& session, const stream::InputPacket& packet);

bool HandleIdentity(UpstreamSession& session, const stream::RecordHead& head);
// Registers the connection with support chat under its current name (again after a rename).
void JoinSupportChat(UpstreamSession& session);
bool HandleFileRequest(UpstreamSession& session, const stream::RecordHead& head);

// Call and meeting records: chat and media, and the call requests of input packets.
bool HandleChat(UpstreamSession& session, const stream::RecordHead& head);
bool HandleCameraFrame(UpstreamSession& session, const stream::RecordHead& head);
bool HandleShareFrame(UpstreamSession& session, const stream::RecordHead& head);
bool HandleMicrophone(UpstreamSession& session, const stream::RecordHead& head);
void HandleCallDeviceState(UpstreamSession& session, const stream::InputPacket& packet);
void HandleCameraPermission(UpstreamSession& session, const stream::InputPacket& packet);
void HandleShareRequest(UpstreamSession& session, const stream::InputPacket& packet);
void HandleCallKeyframeRequest(UpstreamSession& session, const stream::InputPacket& packet);
// The camera call: the endpoint opened at start (not for meetings and calls, nor under a remote-command gate), its
// records, and its close when the connection ends.
void OpenCameraCall(UpstreamSession& session);
bool HandleCameraCall(UpstreamSession& session, const stream::RecordHead& head);
void CloseCameraCall(UpstreamSession& session);
// The connection ends: leaves the call when it is a member.
void LeaveCall(UpstreamSession& session);

}  // namespace vorlyn
