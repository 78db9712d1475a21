#pragma once

// The incoming-call ringtone: the application's sound "incoming_call_moo.wav", looped on the default
// output while an incoming-call prompt is shown.

#include <memory>

namespace vorlyn::platform::audio {
class PlaybackStream;
}

namespace vorlyn::macprompt {

struct PcmSound;

class Ringtone {
public:
    Ringtone();
    ~Ringtone();  // stops
    Ringtone(const Ringtone&) = delete;
    Ringtone& operator=(const Ringtone&) = delete;

    // Starts looping. Without the sound file or a sound server it stays silent; the first time the
    // output cannot be opened, that is logged once for the process.
    void Start();
    void Stop();
    bool Playing() const;

private:
    std::unique_ptr<platform::audio::PlaybackStream> stream_;
};

// The ringtone's samples, loaded from the application's resources on first use; null when the file
// is missing or unreadable. Safe from any thread.
const PcmSound* RingtoneSound();

}  // namespace vorlyn::macprompt
