/*
 * Routes a record, whose fixed header has been read, to the handler for its tag, and handles video
 * feedback and plane digests itself by passing them to the capture session under the connection's
 * id. A handler has to consume the record's payload, as the next tag is read straight after it.
 * The returned bool tells the receiver whether to go on.
 */
#include "host/session/upstream_handlers.h"

#include "foundation/logger.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"

namespace vorlyn {

namespace {

const std::shared_ptr<spdlog::logger>& UpstreamRecordsLog() { return common::Logger::GetCoreLogger(); }

// Has no result: feedback that does not parse is ignored and the connection stays open.
void HandleVideoFeedback(UpstreamSession& session, const stream::RecordHead& head) {
    const std::optional<VideoFeedbackHeader> feedback = ParseVideoFeedbackHeader(head.Header());
    if (!feedback) return;
    // Logged when the capture session returned true for the feedback and the viewer asked for a
    // keyframe.
    if (session.engine.Capture().OnViewerVideoFeedback(session.ConnectionId(), *feedback) &&
        feedback->keyframeRequest != 0) {
        UpstreamRecordsLog()->warn("{}: viewer requested video keyframe via video feedback (lastDecodedSeq={}).",
                                   session.Label(), feedback->lastDecodedSeq);
    }
}

bool HandlePlaneDigest(UpstreamSession& session, const stream::RecordHead& head) {
    const std::optional<PlaneDigestWatermarkedHeader> header = ParsePlaneDigestHeader(head.Header());
    auto rows = session.link.ReadPayload(head.payloadLength);
    if (!header || !rows) return false;
    // An empty payload is passed as null, since data() of an empty vector need not be null. The
    // pointer is valid until this function returns.
    session.engine.Capture().OnViewerPlaneDigest(session.ConnectionId(), *header,
                                                 rows->empty() ? nullptr : rows->data());
    return true;
}

}  // namespace

bool HandleRecord(UpstreamSession& session, const stream::RecordHead& head) {
    switch (head.kind->tag) {
        case stream::kTagInput:
            return HandleInputPacket(session,
                                     stream::DecodeInputPacket(head.Header().first<stream::kInputPacketBytes>()));
        case stream::kTagVideoFeedback: HandleVideoFeedback(session, head); return true;
        case stream::kTagPlaneDigest: return HandlePlaneDigest(session, head);
        // This older form is read and dropped, which keeps the stream in step without ending the
        // connection.
        case stream::kTagLegacyPlaneDigest: return session.link.Drain(head.payloadLength);
        case stream::kTagIdentity: return HandleIdentity(session, head);
        case stream::kTagClipboard: return HandleClipboardRecord(session, head);
        case stream::kTagChat: return HandleChat(session, head);
        case stream::kTagCameraFrame: return HandleCameraFrame(session, head);
        case stream::kTagShareFrame: return HandleShareFrame(session, head);
        case stream::kTagMicrophone: return HandleMicrophone(session, head);
        case stream::kTagCameraCall: return HandleCameraCall(session, head);
        case stream::kTagFileTransfer: return HandleFileRequest(session, head);
        // A tag the record reader accepts but this switch does not handle ends the connection.
        default: return false;
    }
}

}  // namespace vorlyn
