#pragma once

#include <cstdint>

namespace vorlyn::hostaudio {

// The value of the sound-state notice.
enum class ComputerSoundStatus : std::uint32_t {
    Clean = 1,         // sent; this application's own playback is left out
    HeldForVoice = 2,  // held back: the capture includes this application's playback and call voices play
    Unavailable = 3,   // no capture possible
    Mixed = 4,         // sent; includes this application's playback, no call voice playing
};

}  // namespace vorlyn::hostaudio
