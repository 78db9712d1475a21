#include "viewer/media_uplinks.h"

#include "calls/registry/call_registry.h"
#include "host/session/camera/camera_record.h"
#include "host/session/media/mic_broadcaster.h"
#include "host/session/media/microphone_record.h"
#include "net/connect/dial_intent.h"

namespace vorlyn {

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
    camera::BuildCameraRecord(frame, record);
}

void MicrophoneUplinkTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    hostaudio::BuildMicrophoneRecord(frame, record);
}

void RunCameraUplink(const std::shared_ptr<ViewerSession>& session) {
    RunMediaUplink<CameraUplinkTraits>(session, camera::CameraBroadcaster::Instance(), media::MediaGate::Instance());
}

void RunMicrophoneUplink(const std::shared_ptr<ViewerSession>& session) {
    RunMediaUplink<MicrophoneUplinkTraits>(session, hostaudio::MicBroadcaster::Instance(),
                                           media::MediaGate::Instance());
}

}  // namespace vorlyn
