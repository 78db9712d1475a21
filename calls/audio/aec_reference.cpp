/*
 * Folds playback audio to mono, buffers it in rings and sums the unread part into blocks for an
 * echo canceller. The write calls check a block first, then append it to a ring under the one
 * mutex that guards the rings and the choice of source. Read drains the chosen source under that
 * mutex and narrows the sums to 16 bits after releasing it. The Ring methods take no lock
 * themselves, so their callers must hold it.
 */
#include "calls/audio/aec_reference.h"

#include <algorithm>
#include <limits>

namespace vorlyn::audio {

namespace {

// A ring holding more than a read plus this much unread is behind the speakers: it keeps the
// read's worth plus one frame and drops the oldest rest.
constexpr std::uint64_t kBacklogLimit = 3 * kFrameSamples;

// Runs before the lock is taken and before a ring is created; the channel test also keeps Append
// from dividing by zero.
bool Acceptable(const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels, std::uint32_t sampleRate) {
    return samples != nullptr && frames != 0 && channels != 0 && sampleRate == kReferenceRate;
}

}  // namespace

// Keeps writeIndex equal to (readIndex + count) % kRingSamples; a block longer than the ring
// leaves just its last second.
void AecReference::Ring::Append(const std::int16_t* interleaved, std::uint32_t frames, std::uint16_t channels) {
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        std::int32_t sum = 0;
        for (std::uint16_t c = 0; c < channels; ++c) sum += interleaved[std::size_t{frame} * channels + c];
        // The average always fits 16 bits, and the division rounds towards zero: stereo -3 and 0
        // give -1.
        samples[writeIndex] = static_cast<std::int16_t>(sum / channels);
        writeIndex = (writeIndex + 1) % kRingSamples;
        if (count == kRingSamples) {
            readIndex = (readIndex + 1) % kRingSamples;  // full: the oldest sample goes
        } else {
            ++count;
        }
    }
}

// `n` must not exceed count, or the unsigned subtraction wraps.
void AecReference::Ring::Skip(std::uint32_t n) {
    readIndex = static_cast<std::uint32_t>((std::uint64_t{readIndex} + n) % kRingSamples);
    count -= n;
}

void AecReference::Ring::MixInto(std::int32_t* sums, std::uint32_t n) {
    // For n = 960 the limit is 3840: a ring holding 4800 skips 2880, so 1920 remain and 960 are
    // left after this read. The sum is widened so that a huge `n` cannot wrap.
    if (count > std::uint64_t{n} + kBacklogLimit) Skip(count - n - kFrameSamples);
    const std::uint32_t take = std::min(count, n);
    // Two runs around the ring's end: from readIndex 47500, a take of 960 reads 500 samples there
    // and 460 from index 0.
    const std::uint32_t first = std::min(take, kRingSamples - readIndex);
    const std::int16_t* start = samples.data() + readIndex;
    for (std::uint32_t i = 0; i < first; ++i) sums[i] += start[i];
    for (std::uint32_t i = first; i < take; ++i) sums[i] += samples[i - first];
    Skip(take);
}

AecReference& AecReference::Instance() {
    static AecReference* const instance = new AecReference();
    return *instance;
}

void AecReference::Write(std::uint64_t streamId, const std::int16_t* samples, std::uint32_t frames,
                         std::uint16_t channels, std::uint32_t sampleRate) {
    if (!Acceptable(samples, frames, channels, sampleRate)) return;
    vorlyn::MutexLock lock(mutex_);
    // The first write of an id creates its ring, which stays until Forget.
    streams_[streamId].Append(samples, frames, channels);
}

void AecReference::Write(const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels,
                         std::uint32_t sampleRate) {
    Write(0, samples, frames, channels, sampleRate);
}

void AecReference::WriteSpeakerMix(const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels,
                                   std::uint32_t sampleRate) {
    if (!Acceptable(samples, frames, channels, sampleRate)) return;
    vorlyn::MutexLock lock(mutex_);
    if (useSpeakerMix_) speakerMix_.Append(samples, frames, channels);
}

void AecReference::UseSpeakerMix(bool on) {
    vorlyn::MutexLock lock(mutex_);
    // Repeating the current choice must not cost unread samples.
    if (on == useSpeakerMix_) return;
    useSpeakerMix_ = on;
    speakerMix_.Skip(speakerMix_.count);
    // Streams go on filling their rings while the speaker mix is chosen, so without this a switch
    // back would play out old sound.
    for (auto& [id, ring] : streams_) ring.Skip(ring.count);
}

void AecReference::Read(std::int16_t* destination, std::uint32_t n) {
    if (destination == nullptr || n == 0) return;
    // Each reading thread keeps its sums between reads; they are sized before the lock is taken.
    thread_local std::vector<std::int32_t> sums;
    // MixInto adds to what is there, so the sums must start at zero.
    sums.assign(n, 0);
    {
        vorlyn::MutexLock lock(mutex_);
        if (useSpeakerMix_) {
            speakerMix_.MixInto(sums.data(), n);
        } else {
            for (auto& [id, ring] : streams_) ring.MixInto(sums.data(), n);
        }
    }
    constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
    // Clamped once, after all streams are added: 20000 + 20000 - 15000 gives 25000, where clamping
    // in between would give 17767.
    for (std::uint32_t i = 0; i < n; ++i) destination[i] = static_cast<std::int16_t>(std::clamp(sums[i], kLow, kHigh));
}

void AecReference::Forget(std::uint64_t streamId) {
    vorlyn::MutexLock lock(mutex_);
    streams_.erase(streamId);
}

void AecReference::Reset() {
    vorlyn::MutexLock lock(mutex_);
    speakerMix_.Skip(speakerMix_.count);
    for (auto& [id, ring] : streams_) ring.readIndex = ring.writeIndex = ring.count = 0;
}

}  // namespace vorlyn::audio
