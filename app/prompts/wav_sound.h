#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vorlyn::macprompt {

// A sound as 16-bit PCM samples, interleaved when it has several channels.
struct PcmSound {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::vector<std::int16_t> samples;
};

// The largest sound file read: a ringtone is a few seconds long.
inline constexpr std::size_t kMaxSoundFileBytes = 8u << 20;

// A RIFF/WAVE file of 16-bit PCM, 1 or 2 channels at 8000 to 96000 Hz; nullopt for anything else, a file cut
// short, or chunks that run past the end.
std::optional<PcmSound> ParseWav(std::span<const std::uint8_t> bytes);
// Reads and parses the file; nullopt when it is missing, larger than kMaxSoundFileBytes or not such a WAVE file.
std::optional<PcmSound> LoadWav(const std::filesystem::path& file);

}  // namespace vorlyn::macprompt
