#pragma once

// The process-wide call-device flags: whether this machine's camera and microphone are on for a
// call, and whether a camera call runs. The calls user interface sets them; the viewer's uplinks
// and call-state announcements and the host's media broadcasters read them.

#include <atomic>

namespace vorlyn::media {

class MediaGate {
public:
    static MediaGate& Instance();

    std::atomic<bool> cameraOn{false};
    std::atomic<bool> microphoneOn{false};
    std::atomic<bool> cameraCallActive{false};
};

}  // namespace vorlyn::media
