// The call-state announcement: the stream profile, this machine's microphone and camera, and the
// request to show the camera, as one ordered group of controls per session.

#include <system_error>
#include <thread>

#include "calls/registry/call_registry.h"
#include "calls/registry/media_gate.h"
#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/session/stream/control_packets.h"
#include "net/connect/dial_intent.h"
#include "viewer/call_state_announce.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {

namespace {

struct Devices {
    bool microphone = false;
    bool camera = false;
};

// What this session may announce: nothing from a remote-access session opened inside a call, and
// nothing while this machine's own call runs elsewhere.
Devices DevicesFor(const ViewerSession& session) {
    if (session.isCallRemote) return {};
    const bool ownCallElsewhere = hostcall::CallRegistry::Instance().HostMeetingActive() ||
                                  g_mediaConversationViewer.load() != 0;
    if (!session.joinsConversation && ownCallElsewhere) return {};
    const media::MediaGate& gate = media::MediaGate::Instance();
    return {gate.microphoneOn.load(), gate.cameraOn.load()};
}

}  // namespace

void SendCallState(const std::shared_ptr<ViewerSession>& session) {
    if (media::MediaGate::Instance().cameraCallActive.load() || !session || !session->accepted.load()) return;
    const auto& log = common::Logger::GetCoreLogger();
    MutexLock lock(session->callMutex);
    const Devices devices = DevicesFor(*session);

    const int profile = g_networkProfile.load();
    session->SendPacket(stream::StreamingProfileRequest(profile));
    log->info("[STREAM] Asked the host for streaming profile {}.", profile);

    const bool seat = session->joinsConversation || devices.microphone || devices.camera;
    session->SendPacket(stream::CallDeviceStatePacket({.microphoneOn = devices.microphone,
                                                       .cameraOn = devices.camera,
                                                       .canPresent = session->hostAllowsSeat,
                                                       .seatWanted = seat}));
    log->info("[CALL] Announced mic={} cam={} seat={}.", devices.microphone, devices.camera, seat);

    if (session->joinsConversation) return;
    const std::uint32_t camera = devices.camera ? 1 : 0;
    if (session->lastCameraAnnounce.exchange(camera) == camera) return;
    session->SendPacket(stream::CameraPermissionRequest(devices.camera));
    if (devices.camera) {
        log->info("[CALL] Asked the remote end for permission to show our camera.");
    } else if (session->cameraRequestPending.exchange(false)) {
        log->info("[CALL] Camera turned off - withdrawing our request; turning it back on will ask again.");
    }
}

void BroadcastCallStateToSessions() {
    for (const auto& session : ViewerSessionsSnapshot()) {
        if (session->socket.load() == -1) continue;
        try {
            std::thread([session] { SendCallState(session); }).detach();
        } catch (const std::system_error&) {
            common::Logger::GetCoreLogger()->warn("[CALL] No thread to announce the call state to session {}.",
                                                  session->id);
        }
    }
}

}  // namespace vorlyn
