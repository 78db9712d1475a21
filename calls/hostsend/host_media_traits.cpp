/*
 * Turns encoded frames into records with the shared record builders and keeps the camera's log
 * lines sparse.
 */
#include "calls/hostsend/host_media_traits.h"

#include "foundation/logger.h"
#include "host/session/camera/camera_record.h"
#include "host/session/media/microphone_record.h"

namespace vorlyn::hostcall {

void CameraPushTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    camera::BuildCameraRecord(frame, record);
}

void CameraPushTraits::Sent(std::uint64_t count, const Frame& frame) {
    // Logs at counts 1, 300, 600 and so on. The push loop counts from zero each time it is
    // started, so a restart logs its first frame again.
    if (count != 1 && count % 300 != 0) return;
    common::Logger::GetCoreLogger()->info("[CALL] Sent {} camera frame(s) to the call ({}x{}, {} bytes last).", count,
                                          frame.width, frame.height, frame.bytes.size());
}

void MicPushTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    hostaudio::BuildMicrophoneRecord(frame, record);
}

}  // namespace vorlyn::hostcall
