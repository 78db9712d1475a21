/*
 * Builds small WAV files in memory and checks which of them ParseWav accepts, then checks the
 * length of the application's own ringtone. The default file is valid, and each refused case
 * changes one field of it, so a failure points at a single rule of the parser.
 */
#include "app/prompts/wav_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/prompts/ringtone.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::macprompt {
namespace {

struct Wav {
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 22050;
    std::uint16_t bits = 16;
    std::vector<std::int16_t> samples{100, -200, 300};
    std::uint32_t dataSizeExtra = 0;  // claims more data than follows
    bool extraChunk = true;           // an odd-sized chunk before "fmt "

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out;
        ByteWriter w(out);
        // The RIFF size stays 0 and the default file must still parse, so the parser cannot insist
        // on a correct value here.
        w.U32(LittleEndianTag("RIFF")).U32(0).U32(LittleEndianTag("WAVE"));
        // The chunk declares 3 bytes but 4 follow: RIFF pads odd chunks to an even length. A
        // reader that skips only 3 would miss the start of "fmt ".
        if (extraChunk) w.U32(LittleEndianTag("LIST")).U32(3).U8(1).U8(2).U8(3).U8(0);
        const auto blockAlign = static_cast<std::uint16_t>(channels * 2);
        w.U32(LittleEndianTag("fmt ")).U32(16).U16(format).U16(channels).U32(rate).U32(rate * blockAlign);
        w.U16(blockAlign).U16(bits);
        // Three samples make 6 bytes; with dataSizeExtra at 1000 the header claims 1006 while 6
        // follow.
        w.U32(LittleEndianTag("data")).U32(static_cast<std::uint32_t>(samples.size() * 2) + dataSizeExtra);
        for (const std::int16_t s : samples) w.I16(s);
        return out;
    }
};

TEST(WavSound, ReadsSixteenBitPcmAndRefusesEverythingElse) {
    const auto sound = ParseWav(Wav{}.Bytes());
    ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->sampleRate, 22050u);
    EXPECT_EQ(sound->channels, 1u);
    EXPECT_EQ(sound->samples, (std::vector<std::int16_t>{100, -200, 300}));

    const struct {
        const char* name;
        Wav wav;
    } refused[] = {
        {"not PCM", Wav{.format = 3}},
        {"8-bit", Wav{.bits = 8}},
        {"six channels", Wav{.channels = 6}},
        {"a rate of 1 Hz", Wav{.rate = 1}},
        {"data past the end", Wav{.dataSizeExtra = 1000}},
        {"no samples", Wav{.samples = {}}},
    };
    for (const auto& c : refused) EXPECT_FALSE(ParseWav(c.wav.Bytes()).has_value()) << c.name;
    std::vector<std::uint8_t> bytes = Wav{}.Bytes();
    // With the extra chunk, "fmt " runs from byte 24 to byte 48, so each cut from 0 to 43 ends
    // before the format is complete.
    for (std::size_t cut = 0; cut < 44; ++cut) {
        EXPECT_FALSE(ParseWav(std::span(bytes).first(cut)).has_value()) << "cut at " << cut;
    }
}

// The committed ringtone loads: the application's resources are found from the build folder.
TEST(WavSound, TheRingtoneIsAPlayableSoundOfAFewSeconds) {
    const PcmSound* sound = RingtoneSound();
    ASSERT_NE(sound, nullptr);
    // The sample count covers all channels together: 44100 samples in 2 channels at 22050 Hz last
    // 1 second.
    const double seconds = static_cast<double>(sound->samples.size()) / sound->channels / sound->sampleRate;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 10.0);
}

}  // namespace
}  // namespace vorlyn::macprompt
