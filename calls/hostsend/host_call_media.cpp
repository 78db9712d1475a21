/*
 * Connects the camera and the sharer to the calls through callbacks that look up their targets
 * when they run.
 */
#include "calls/hostsend/host_call_media.h"

#include "calls/media/camera_preview.h"
#include "calls/registry/local_media_sources.h"
#include "calls/share/screen_sharer.h"
#include "calls/state/call_state.h"
#include "host/session/camera/camera_broadcaster.h"

namespace vorlyn::hostcall {

void InstallHostCallMedia(const std::atomic<std::uint16_t>& localParticipant) {
    // Captures the atomic by reference and loads it for each picture, so a member id that changes
    // on joining applies from the next picture. The atomic must therefore outlive the installed
    // sink.
    media::SetCameraFrameSink([&localParticipant](int width, int height, const std::uint8_t* pixels,
                                                  std::uint64_t size) {
        HostCallState().SubmitFrame(localParticipant.load(), width, height, pixels, size);
        camera::CameraBroadcaster::Instance().SubmitCapturedFrame(width, height, pixels, size);
    });
    InstallLocalMediaSources(
        {.requestCameraKeyframe = [] { camera::CameraBroadcaster::Instance().RequestKeyframe(); },
         .setCameraBitrate = [](std::uint32_t kbps) { camera::CameraBroadcaster::Instance().SetTargetBitrate(kbps); },
         .requestShareKeyframe = [] { share::ScreenSharer::Instance().RequestKeyframe(); }});
}

}  // namespace vorlyn::hostcall
