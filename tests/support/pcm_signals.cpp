#include "tests/support/pcm_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vorlyn::test {

std::vector<std::int16_t> Sine(double hz, double amplitude, std::uint32_t frames, std::uint16_t channels,
                               std::uint32_t sampleRate, std::uint64_t phaseFrames) {
    std::vector<std::int16_t> pcm(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(phaseFrames + i) / sampleRate;
        const auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * hz * t)));
        for (std::uint16_t c = 0; c < channels; ++c) pcm[std::size_t{i} * channels + c] = value;
    }
    return pcm;
}

std::vector<std::int16_t> SpeechLikeNoise(std::uint32_t frames, std::uint16_t channels, std::uint32_t sampleRate,
                                          std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    // Two one-pole filters make a band of roughly 300-3400 Hz.
    const double highCut = std::exp(-2 * std::numbers::pi * 3400.0 / sampleRate);
    const double lowCut = std::exp(-2 * std::numbers::pi * 300.0 / sampleRate);
    double lowPassed = 0;
    double slow = 0;
    std::vector<std::int16_t> pcm(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        lowPassed = highCut * lowPassed + (1 - highCut) * white(random);
        slow = lowCut * slow + (1 - lowCut) * lowPassed;
        const double band = lowPassed - slow;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * i / sampleRate);
        const double value = std::clamp(band * envelope * 4.0, -0.9, 0.9);
        for (std::uint16_t c = 0; c < channels; ++c) {
            pcm[std::size_t{i} * channels + c] = static_cast<std::int16_t>(std::lround(value * 32767.0));
        }
    }
    return pcm;
}

std::vector<double> Channel(const std::vector<std::int16_t>& pcm, std::uint16_t channels, std::uint16_t channel) {
    std::vector<double> out;
    out.reserve(pcm.size() / channels);
    for (std::size_t i = channel; i < pcm.size(); i += channels) out.push_back(pcm[i] / 32768.0);
    return out;
}

double Rms(const std::vector<double>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const double s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::size_t BestLag(const std::vector<double>& reference, const std::vector<double>& decoded, std::size_t maxLag) {
    std::size_t best = 0;
    double bestScore = -1e300;
    for (std::size_t lag = 0; lag <= maxLag && lag < decoded.size(); ++lag) {
        double score = 0;
        for (std::size_t i = 0; i + lag < decoded.size() && i < reference.size(); ++i) {
            score += reference[i] * decoded[i + lag];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double SnrDb(const std::vector<double>& reference, const std::vector<double>& decoded, std::size_t lag) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i + lag < decoded.size() && i < reference.size(); ++i) {
        signal += reference[i] * reference[i];
        const double error = decoded[i + lag] - reference[i];
        noise += error * error;
    }
    if (noise <= 0) return 200.0;
    return 10.0 * std::log10(signal / noise);
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    double meanA = 0;
    double meanB = 0;
    for (std::size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(n);
    meanB /= static_cast<double>(n);
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double ZeroCrossingHz(const std::vector<double>& samples, std::uint32_t sampleRate) {
    // Rising crossings, placed between samples by linear interpolation.
    double first = -1;
    double last = -1;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + (-samples[i - 1]) / (samples[i] - samples[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * sampleRate / (last - first);
}

double ToneLevelDb(const std::vector<double>& samples, double hz, std::uint32_t sampleRate) {
    constexpr double kSilenceDb = -200;
    if (samples.size() < 2) return kSilenceDb;
    const double step = 2 * std::numbers::pi * hz / sampleRate;
    const double last = static_cast<double>(samples.size() - 1);
    double real = 0;
    double imaginary = 0;
    double windowSum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / last);
        windowSum += window;
        real += samples[i] * window * std::cos(step * static_cast<double>(i));
        imaginary -= samples[i] * window * std::sin(step * static_cast<double>(i));
    }
    // A sine of amplitude A puts A / 2 of the window's sum into its bin.
    const double amplitude = 2 * std::hypot(real, imaginary) / windowSum;
    return amplitude > 0 ? std::max(20 * std::log10(amplitude), kSilenceDb) : kSilenceDb;
}

}  // namespace vorlyn::test
