#pragma once

// What a running capture shares with the thread that delivers its samples: the caller's callback
// and the samples that do not fill a whole block yet. Blocks go out in the configured size.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::audio {

// Interleaved 16-bit samples, samples per channel, capture time in steady-clock microseconds.
using CaptureCallback = std::function<void(const std::int16_t* samples, std::uint32_t frames, std::uint64_t timeUs)>;

struct AudioTapState {
    std::atomic<bool> running{false};
    vorlyn::Mutex mutex;
    CaptureCallback callback VORLYN_GUARDED_BY(mutex);
    std::atomic<std::uint64_t> framesCaptured{0};
    std::atomic<std::uint64_t> discontinuities{0};
    std::vector<std::int16_t> pending;  // the delivering thread's only
    std::uint32_t frameSamples = 960;
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 48000;

    // Queues `samples` and hands every whole block to the callback, each with the time it goes out.
    // The callback runs without the mutex held, so it may stop the capture.
    void Deliver(std::span<const std::int16_t> samples);
    void SetCallback(CaptureCallback next);
};

}  // namespace vorlyn::audio
