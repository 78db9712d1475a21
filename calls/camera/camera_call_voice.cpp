/*
 * Keeps the time of the last played voice packet in one atomic that any thread may stamp or
 * compare with the clock.
 */
#include "calls/camera/camera_call_voice.h"

#include <atomic>
#include <cstdint>

#include "calls/camera/camera_call_clock.h"

namespace vorlyn::remotecamera {

namespace {

constexpr std::uint64_t kVoiceHeardMs = 2000;

std::atomic<std::uint64_t> lastVoice{0};  // steady-clock milliseconds; 0 when none was played

}  // namespace

void NoteVoicePlayed() { lastVoice.store(NowMs()); }

bool VoiceMayPlay() {
    const std::uint64_t last = lastVoice.load();
    // A packet played at 5000 counts until 6999 and no longer at 7000.
    return last != 0 && NowMs() - last < kVoiceHeardMs;
}

}  // namespace vorlyn::remotecamera
