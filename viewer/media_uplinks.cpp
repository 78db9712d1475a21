#include "viewer/media_uplinks.h"

#include "calls/registry/call_registry.h"
#include "calls/wire/media_records.h"
#include "host/session/media/mic_broadcaster.h"
#include "host/session/stream/stream_tags.h"
#include "net/connect/dial_intent.h"

namespace vorlyn {

namespace {

// The header, then the payload, into a buffer kept from frame to frame.
void Assemble(const MediaHeaderBytes& header, const std::vector<std::uint8_t>& payload,
              std::vector<std::uint8_t>& record) {
    record.clear();
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), payload.begin(), payload.end());
}

}  // namespace

bool SessionTakesCallMedia(const ViewerSession& session, const media::MediaGate& gate) {
    if (session.isCallRemote) return false;
    // Our media belongs to the conversation this machine hosts or carries, never to a side session.
    if ((g_hostMeetingActive.load() || g_mediaConversationViewer.load() != 0) && !session.joinsConversation) {
        return false;
    }
    return !gate.cameraCallActive.load() && session.hostAllowsMeetingChat;
}

bool CameraUplinkTraits::Eligible(const ViewerSession& session, const media::MediaGate& gate) {
    return gate.cameraOn.load() && session.remoteAllowsCamera.load() && SessionTakesCallMedia(session, gate);
}

bool MicrophoneUplinkTraits::Eligible(const ViewerSession& session, const media::MediaGate& gate) {
    return gate.microphoneOn.load() && SessionTakesCallMedia(session, gate);
}

void CameraUplinkTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    const CameraHeader header{.tag = stream::kTagCameraFrame,
                              .frameNumber = frame.sequence,
                              .captureTimeUs = frame.captureTimeUs,
                              .payloadLength = static_cast<std::uint32_t>(frame.bytes.size()),
                              .width = frame.width,
                              .height = frame.height,
                              .sender = 0,
                              .reserved = 0};
    Assemble(EncodeCameraHeader(header), frame.bytes, record);
}

void MicrophoneUplinkTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    const AudioPacketHeader header{.sequence = frame.sequence,
                                   .captureTimeUs = frame.captureTimeUs,
                                   .payloadLength = static_cast<std::uint32_t>(frame.payload.size()),
                                   .sampleRate = frame.sampleRate,
                                   .channels = frame.channels,
                                   .frameMs = frame.frameMs,
                                   .sender = 0};
    Assemble(EncodeAudioPacketHeader(header), frame.payload, record);
}

void RunCameraUplink(const std::shared_ptr<ViewerSession>& session) {
    RunMediaUplink<CameraUplinkTraits>(session, camera::CameraBroadcaster::Instance(), media::MediaGate::Instance());
}

void RunMicrophoneUplink(const std::shared_ptr<ViewerSession>& session) {
    RunMediaUplink<MicrophoneUplinkTraits>(session, hostaudio::MicBroadcaster::Instance(),
                                           media::MediaGate::Instance());
}

}  // namespace vorlyn
