#pragma once

// Removes what the speakers play from one microphone signal: the signal is cut into 20 ms frames, each
// cancelled against the matching frames of AecReference::Instance() by an adaptive filter, with the
// echo left over suppressed after it. Mono 48 kHz. No lock: one owner calls it from one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calls/audio/aec_reference.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace vorlyn::audio {

class EchoCanceller {
public:
    EchoCanceller() = default;
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // `output` receives exactly `count` samples, none for an empty input. Output runs behind the input
    // by what the caller's block size leaves short of whole frames, as silence at the start.
    void Process(const std::int16_t* samples, std::uint32_t count, std::vector<std::int16_t>& output);
    // Forgets the learnt echo path and every sample waiting.
    void Reset();
    // True once the filter has been set up.
    bool IsActive() const { return echo_ != nullptr; }

private:
    bool CreateState();
    void DestroyState();

    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* residual_ = nullptr;
    // Microphone samples not yet cancelled; those before inputStart are used up.
    std::vector<std::int16_t> input_;
    std::size_t inputStart_ = 0;
    // Cancelled samples not yet returned; those before outputStart are returned.
    std::vector<std::int16_t> output_;
    std::size_t outputStart_ = 0;
    std::array<std::int16_t, kFrameSamples> farEnd_{};
    bool initFailureLogged_ = false;
};

}  // namespace vorlyn::audio
