/*
 * Turns a WAVE file into interleaved 16-bit samples. LoadWav checks the size limit, reads the file
 * into memory and hands the bytes to ParseWav, which walks the chunks in file order, takes the
 * rate and channel count from the format chunk and returns at the first data chunk. Nothing is
 * kept between calls, and a refused file gives nullopt.
 */
#include "app/prompts/wav_sound.h"

#include <fstream>
#include <iterator>

#include "foundation/byte_reader.h"

namespace vorlyn::macprompt {

namespace {

constexpr std::uint16_t kFormatPcm = 1;

}  // namespace

std::optional<PcmSound> ParseWav(std::span<const std::uint8_t> bytes) {
    ByteReader file(bytes);
    const std::uint32_t riff = file.U32();
    file.U32();  // the RIFF size: the chunks below are bounded by the bytes themselves
    const std::uint32_t wave = file.U32();
    if (!file.Ok() || riff != LittleEndianTag("RIFF") || wave != LittleEndianTag("WAVE")) return std::nullopt;

    std::optional<PcmSound> sound;
    bool formatSeen = false;
    while (file.Remaining() >= 8) {
        const std::uint32_t id = file.U32();
        const std::uint32_t size = file.U32();
        const std::span<const std::uint8_t> body = file.Take(size);
        if (!file.Ok()) return std::nullopt;
        // The pad byte may be absent at the very end: a last chunk of 5 bytes is accepted with or
        // without a sixth.
        if ((size & 1u) != 0 && file.Remaining() > 0) file.Skip(1);  // chunks are padded to even sizes
        if (id == LittleEndianTag("fmt ")) {
            ByteReader format(body);
            const std::uint16_t tag = format.U16();
            const std::uint16_t channels = format.U16();
            const std::uint32_t rate = format.U32();
            format.U32();  // byte rate
            format.U16();  // block alignment
            const std::uint16_t bits = format.U16();
            if (!format.Ok() || tag != kFormatPcm || bits != 16 || channels < 1 || channels > 2 || rate < 8000 ||
                rate > 96000) {
                return std::nullopt;
            }
            sound.emplace();
            sound->sampleRate = rate;
            sound->channels = channels;
            formatSeen = true;
        } else if (id == LittleEndianTag("data")) {
            // The channel count sets the frame size below, and `sound` is still empty until a
            // format chunk has been accepted.
            if (!formatSeen) return std::nullopt;
            ByteReader data(body);
            // Rounds down to whole frames: a stereo body of 10 bytes gives 10 / 4 = 2 frames, so 4
            // samples, and the last 2 bytes are ignored.
            const std::size_t count = (body.size() / (2u * sound->channels)) * sound->channels;
            sound->samples.reserve(count);
            for (std::size_t i = 0; i < count; ++i) sound->samples.push_back(data.I16());
            if (sound->samples.empty()) return std::nullopt;
            return sound;
        }
    }
    return std::nullopt;
}

std::optional<PcmSound> LoadWav(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxSoundFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size was asked before the file was opened, so one that grew in between is caught here.
    if (bytes.size() > kMaxSoundFileBytes) return std::nullopt;
    return ParseWav(bytes);
}

}  // namespace vorlyn::macprompt
