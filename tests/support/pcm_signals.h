#pragma once

// Test signals and measurements on 16-bit interleaved PCM.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn::test {

// A sine of `hz` at `amplitude` (of full scale), the same on every channel; `phaseFrames` shifts
// its start so consecutive blocks continue each other.
std::vector<std::int16_t> Sine(double hz, double amplitude, std::uint32_t frames, std::uint16_t channels,
                               std::uint32_t sampleRate, std::uint64_t phaseFrames = 0);
// Noise in syllable-like bursts (4 Hz envelope, 300-3400 Hz band), reproducible from `seed`.
std::vector<std::int16_t> SpeechLikeNoise(std::uint32_t frames, std::uint16_t channels, std::uint32_t sampleRate,
                                          std::uint32_t seed);
// One channel of interleaved samples.
std::vector<double> Channel(const std::vector<std::int16_t>& pcm, std::uint16_t channels, std::uint16_t channel);
// Root mean square in full-scale units (1.0 = 32768).
double Rms(const std::vector<double>& samples);
// The delay (0 to maxLag) at which `decoded` matches `reference` best, by cross-correlation.
std::size_t BestLag(const std::vector<double>& reference, const std::vector<double>& decoded, std::size_t maxLag);
// Signal-to-noise ratio in dB of `decoded` against `reference` delayed by `lag`.
double SnrDb(const std::vector<double>& reference, const std::vector<double>& decoded, std::size_t lag);
// Pearson correlation of two series of the same length.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);
// The dominant frequency in Hz, from the zero crossings refined by interpolation.
double ZeroCrossingHz(const std::vector<double>& samples, std::uint32_t sampleRate);
// The amplitude of the tone at `hz` in dB of full scale (a full-scale sine gives 0 dB), from one DFT bin over a Hann
// window, so that tones a few bins away hardly leak in; -200 dB for silence or no samples.
double ToneLevelDb(const std::vector<double>& samples, double hz, std::uint32_t sampleRate);

}  // namespace vorlyn::test
