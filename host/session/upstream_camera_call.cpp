/*
 * Runs the one-to-one camera call of an ordinary connection: opened with a notice to the viewer,
 * fed from its records, then closed. session.camera is the shared state, and records are accepted
 * only while it is set.
 */
#include <string>

#include "calls/cameracall/camera_call.h"
#include "foundation/utf8.h"
#include "host/session/stream/notice_record.h"
#include "host/session/upstream_handlers.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kCameraCallOffered = 1;

}  // namespace

void OpenCameraCall(UpstreamSession& session) {
    if (session.MeetingOrCall() || session.connection.gate) return;
    session.camera = remotecamera::Open(
        [sender = session.link.Sender()](const std::uint8_t* bytes, std::size_t length) {
            return sender->Send(bytes, length);
        },
        true, WidenBytes(session.peerName), 0);
    // The viewer is told of the call only if it really opened.
    if (session.camera) session.link.SendNotice(stream::kNoticeDisplayStatus, kCameraCallOffered);
}

bool HandleCameraCall(UpstreamSession& session, const stream::RecordHead& head) {
    const remotecamera::Header header =
        remotecamera::DecodeHeader(head.Header().first<remotecamera::kHeaderBytes>());
    // Returns false without draining, as the length in an invalid header is no guide to where the
    // next record starts.
    if (!remotecamera::Valid(header) || !session.camera || session.MeetingOrCall()) return false;
    auto payload = session.link.ReadPayload(header.payloadLength);
    if (!payload) return false;
    remotecamera::Receive(session.camera, header, std::move(*payload));
    return true;
}

// The exchange empties session.camera before Close runs, so the handle is given up only once.
void CloseCameraCall(UpstreamSession& session) { remotecamera::Close(std::exchange(session.camera, nullptr)); }

}  // namespace vorlyn
