/*
 * Cuts captured samples, in whatever amounts they arrive, into blocks of frameSamples per channel
 * for the callback, and carries the rest over to the next call.
 */
#include "calls/audio/audio_tap_state.h"

#include "calls/audio/steady_micros.h"

namespace vorlyn::audio {

void AudioTapState::Deliver(std::span<const std::int16_t> samples) {
    CaptureCallback deliver;
    {
        vorlyn::MutexLock lock(mutex);
        deliver = callback;
    }
    if (!deliver || samples.empty() || !running.load()) return;
    pending.insert(pending.end(), samples.begin(), samples.end());
    const std::size_t block = std::size_t{frameSamples} * channels;
    if (block == 0) return;
    std::size_t offset = 0;
    // With 960 frames of 2 channels, 2000 waiting values send 1920 and keep 80; running is read
    // again so that a stop ends the loop between blocks.
    while (pending.size() - offset >= block && running.load()) {
        deliver(pending.data() + offset, frameSamples, SteadyMicros());
        framesCaptured.fetch_add(1);
        offset += block;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
}

void AudioTapState::SetCallback(CaptureCallback next) {
    vorlyn::MutexLock lock(mutex);
    callback = std::move(next);
}

}  // namespace vorlyn::audio
