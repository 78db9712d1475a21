#pragma once

// The far-end reference of echo cancelling: what the speakers are playing, kept as 48 kHz mono rings
// of one second each. Either every playback stream writes a ring of its own (the renderers, as their
// buffers finish) or a capture of the whole speaker mix writes one ring; a read mixes the chosen
// source into one block, all streams aligned at their oldest unread sample. Every call is thread-safe.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::audio {

// The canceller's frame (20 ms at 48 kHz) and its echo tail (about 85 ms).
inline constexpr std::uint32_t kFrameSamples = 960;
inline constexpr std::uint32_t kFilterLength = 4096;
inline constexpr std::uint32_t kReferenceRate = 48000;
inline constexpr std::uint32_t kRingSamples = 48000;

class AecReference {
public:
    // The process-wide store, created on first use and kept for the life of the process, so that
    // playback threads still running at exit never write into a destroyed store.
    static AecReference& Instance();

    AecReference() = default;
    AecReference(const AecReference&) = delete;
    AecReference& operator=(const AecReference&) = delete;

    // Interleaved 16-bit samples of one playback stream; anything but 48 kHz is ignored.
    void Write(std::uint64_t streamId, const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels,
               std::uint32_t sampleRate);
    // Stream 0.
    void Write(const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels, std::uint32_t sampleRate);
    // Ignored unless the speaker mix is the chosen source.
    void WriteSpeakerMix(const std::int16_t* samples, std::uint32_t frames, std::uint16_t channels,
                         std::uint32_t sampleRate);
    // Switching the source drops every unread sample of every ring.
    void UseSpeakerMix(bool on);
    // `n` reference samples; a source with too little data is silent for the rest of the block.
    void Read(std::int16_t* destination, std::uint32_t n);
    void Forget(std::uint64_t streamId);
    // Empties every ring; the chosen source stays.
    void Reset();

private:
    struct Ring {
        std::vector<std::int16_t> samples = std::vector<std::int16_t>(kRingSamples);
        std::uint32_t readIndex = 0;
        std::uint32_t writeIndex = 0;
        std::uint32_t count = 0;

        void Append(const std::int16_t* interleaved, std::uint32_t frames, std::uint16_t channels);
        void Skip(std::uint32_t n);
        // Trims an old backlog, then adds up to `n` unread samples into `sums`.
        void MixInto(std::int32_t* sums, std::uint32_t n);
    };

    vorlyn::Mutex mutex_;
    std::map<std::uint64_t, Ring> streams_ VORLYN_GUARDED_BY(mutex_);
    Ring speakerMix_ VORLYN_GUARDED_BY(mutex_);
    bool useSpeakerMix_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::audio
