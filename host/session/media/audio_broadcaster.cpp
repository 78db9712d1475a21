#include "host/session/media/audio_broadcaster.h"

namespace vorlyn::hostaudio {

AudioBroadcaster& AudioBroadcaster::Instance() {
    static AudioBroadcaster* const broadcaster = new AudioBroadcaster();
    return *broadcaster;
}

}  // namespace vorlyn::hostaudio
