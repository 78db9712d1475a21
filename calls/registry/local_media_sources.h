#pragma once

// This machine's own camera encoder and screen sharer, as the call code reaches them: the registry
// asks them for keyframes and sets the camera's bit rate for the size of the conversation, and so
// does the viewer when its host asks. Their owners sit above the call libraries and install the
// calls at start-up; until then each call does nothing.

#include <cstddef>
#include <cstdint>

namespace vorlyn::hostcall {

struct LocalMediaSources {
    void (*requestCameraKeyframe)() = nullptr;
    void (*setCameraBitrate)(std::uint32_t kbps) = nullptr;
    void (*requestShareKeyframe)() = nullptr;
};

// Replaces all three; null members remove theirs. Safe from any thread.
void InstallLocalMediaSources(const LocalMediaSources& sources);

void RequestLocalCameraKeyframe();
void SetLocalCameraBitrate(std::uint32_t kbps);
void RequestLocalShareKeyframe();

// The camera's bit rate in kbit/s for a conversation of that many parties (the host included).
std::uint32_t CameraBitrateForParticipants(std::size_t parties);

}  // namespace vorlyn::hostcall
