/*
 * Writes sample streams into AecReference and checks the mono block that Read hands back. Streams
 * are kept apart by id, mixed down to mono and summed when read, with silence where samples run
 * out; a separate mode replaces them with a single speaker mix. The table of cases gives each fill
 * sequence a fresh object and one read, while the tests after it cover repeated reads, dropping of
 * samples and empty destinations.
 */
#include "calls/audio/aec_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace vorlyn::audio {
namespace {

// Mono samples first, first + 1, ... (wrapping in 16 bits).
std::vector<std::int16_t> Ramp(std::uint32_t n, std::int16_t first = 0) {
    std::vector<std::int16_t> samples(n);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// The 7777 filler makes samples that Read leaves untouched show up as mismatches, where a zeroed
// buffer would pass them off as silence.
std::vector<std::int16_t> ReadBlock(AecReference& reference, std::uint32_t n) {
    std::vector<std::int16_t> block(n, 7777);
    reference.Read(block.data(), n);
    return block;
}

// One scenario: fill prepares a new reference, then a single read of readSamples is compared
// sample by sample.
struct ReferenceCase {
    const char* name;
    std::function<void(AecReference&)> fill;
    std::uint32_t readSamples;
    // Expected block: sample i is expected(i).
    std::function<std::int16_t(std::uint32_t)> expected;
};

class ReferenceCaseTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceCaseTest, ReadGivesTheMixedReference) {
    AecReference reference;
    GetParam().fill(reference);
    const auto block = ReadBlock(reference, GetParam().readSamples);
    for (std::uint32_t i = 0; i < block.size(); ++i) {
        ASSERT_EQ(block[i], GetParam().expected(i)) << "sample " << i;
    }
}

// Wraps the write for one channel, where the frame count equals the sample count.
void WriteMono(AecReference& reference, std::uint64_t id, const std::vector<std::int16_t>& samples,
               std::uint32_t rate = 48000) {
    reference.Write(id, samples.data(), static_cast<std::uint32_t>(samples.size()), 1, rate);
}

// Four left/right pairs. The last two add up to -65536 and 65534, so averaging them needs a sum
// wider than 16 bits.
const std::vector<std::int16_t> kStereoPairs{100, 101, -3, 0, -32768, -32768, 32767, 32767};
// Loud enough that two such streams exceed the 16-bit range, but one alone does not.
const std::vector<std::int16_t> kLoud(960, 30000);

// A backlog is cut at read time: of 5000 waiting samples a 960 read keeps the newest 1920, so it
// starts at 5000 - 1920 = 3080. With 3840 waiting nothing is cut, and 2880 stay behind after the
// read. Asking for the full 48000 leaves no backlog, so nothing is cut there either.
INSTANTIATE_TEST_SUITE_P(
    Reference, ReferenceCaseTest,
    ::testing::Values(
        // Downmix truncates toward zero, also for negatives; full-scale pairs stay in range.
        ReferenceCase{"StereoDownmix",
                      [](AecReference& r) { r.Write(9, kStereoPairs.data(), 4, 2, 48000); }, 6,
                      [](std::uint32_t i) -> std::int16_t {
                          // (100 + 101) / 2 gives 100 and (-3 + 0) / 2 gives -1, where rounding
                          // down would give -2. Only four frames were written, so the last two of
                          // the six samples read are silence.
                          constexpr std::int16_t kMono[] = {100, -1, -32768, 32767, 0, 0};
                          return kMono[i];
                      }},
        // The 48001st sample overwrites the first: the full ring reads 1..48000.
        ReferenceCase{"OverwritesTheOldest", [](AecReference& r) { WriteMono(r, 1, Ramp(48001, 0)); }, 48000,
                      [](std::uint32_t i) { return static_cast<std::int16_t>(i + 1); }},
        ReferenceCase{"TrimsABacklog", [](AecReference& r) { WriteMono(r, 1, Ramp(5000)); }, 960,
                      [](std::uint32_t i) { return static_cast<std::int16_t>(3080 + i); }},
        ReferenceCase{"KeepsThreeFrames", [](AecReference& r) { WriteMono(r, 1, Ramp(3840)); }, 960,
                      [](std::uint32_t i) { return static_cast<std::int16_t>(i); }},
        ReferenceCase{"MixesStreamsAtTheirOldestSample",
                      [](AecReference& r) {
                          // Each stream contributes from its own oldest unread sample, whatever
                          // the order of the writes. Sample 0 is 1000 + 5 = 1005; from sample 100
                          // on the shorter stream has run out and only the 5 is left.
                          WriteMono(r, 2, std::vector<std::int16_t>(960, 5));
                          WriteMono(r, 1, Ramp(100, 1000));
                      },
                      960, [](std::uint32_t i) { return static_cast<std::int16_t>(i < 100 ? 1005 + i : 5); }},
        ReferenceCase{"ClampsTheMix",
                      [](AecReference& r) {
                          // 30000 + 30000 = 60000 has to stop at 32767 and not wrap to a negative
                          // sample.
                          WriteMono(r, 1, kLoud);
                          WriteMono(r, 2, kLoud);
                      },
                      960, [](std::uint32_t) -> std::int16_t { return 32767; }},
        ReferenceCase{"IgnoresOtherRates", [](AecReference& r) { WriteMono(r, 1, kLoud, 44100); }, 960,
                      [](std::uint32_t) -> std::int16_t { return 0; }},
        ReferenceCase{"IgnoresEmptyWrites",
                      [](AecReference& r) {
                          // Each write lacks one thing: the data, the frames, then the channels.
                          r.Write(1, nullptr, 960, 1, 48000);
                          r.Write(1, kLoud.data(), 0, 1, 48000);
                          r.Write(1, kLoud.data(), 960, 0, 48000);
                      },
                      960, [](std::uint32_t) -> std::int16_t { return 0; }},
        ReferenceCase{"StreamZeroByDefault",
                      [](AecReference& r) {
                          // The overload without an id writes to stream 0, which is why Forget(0)
                          // drops these 960 samples and only the next ten are read.
                          r.Write(kLoud.data(), 960, 1, 48000);
                          r.Forget(0);
                          r.Write(kLoud.data(), 10, 1, 48000);
                      },
                      960, [](std::uint32_t i) -> std::int16_t { return i < 10 ? 30000 : 0; }},
        ReferenceCase{"SpeakerMixIgnoresStreams",
                      [](AecReference& r) {
                          // In this mode the read returns the plain ramp; had stream 1 been added,
                          // sample 0 would be 30000.
                          r.UseSpeakerMix(true);
                          WriteMono(r, 1, kLoud);
                          const auto mix = Ramp(960);
                          r.WriteSpeakerMix(mix.data(), 960, 1, 48000);
                      },
                      960, [](std::uint32_t i) { return static_cast<std::int16_t>(i); }},
        ReferenceCase{"SpeakerMixNeedsTheMode",
                      [](AecReference& r) { r.WriteSpeakerMix(kLoud.data(), 960, 1, 48000); }, 960,
                      [](std::uint32_t) -> std::int16_t { return 0; }},
        // Back in per-stream mode, the stream ring written meanwhile starts empty.
        ReferenceCase{"SwitchingEmptiesTheRings",
                      [](AecReference& r) {
                          r.UseSpeakerMix(true);
                          WriteMono(r, 1, kLoud);
                          // Had the stream been recorded behind the speaker mix, the read would
                          // start with 30000 and not with the ramp.
                          r.UseSpeakerMix(false);
                          WriteMono(r, 1, Ramp(50));
                      },
                      960, [](std::uint32_t i) { return static_cast<std::int16_t>(i < 50 ? i : 0); }},
        ReferenceCase{"ChoosingTheSameModeKeepsTheRings",
                      [](AecReference& r) {
                          WriteMono(r, 1, Ramp(50));
                          // Per-stream is the mode a new object starts in, so this call changes
                          // nothing and must not flush the 50 samples.
                          r.UseSpeakerMix(false);
                      },
                      960, [](std::uint32_t i) { return static_cast<std::int16_t>(i < 50 ? i : 0); }},
        ReferenceCase{"ResetKeepsTheMode",
                      [](AecReference& r) {
                          r.UseSpeakerMix(true);
                          r.WriteSpeakerMix(kLoud.data(), 960, 1, 48000);
                          // Drops the 960 loud samples but stays in speaker mix mode; otherwise
                          // the next write would be ignored and the block silent.
                          r.Reset();
                          r.WriteSpeakerMix(kLoud.data(), 20, 1, 48000);
                      },
                      960, [](std::uint32_t i) -> std::int16_t { return i < 20 ? 30000 : 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AecReference, ReadsAcrossTheRingsEndAndConsumes) {
    AecReference reference;
    // Moves the read and write positions to 47500 of the ring's 48000 places, so that the next
    // write has to wrap. Reading everything at once also leaves no backlog to trim.
    WriteMono(reference, 4, Ramp(47500));
    EXPECT_EQ(ReadBlock(reference, 47500), Ramp(47500));
    WriteMono(reference, 4, Ramp(960, 10));  // wraps: 500 at the end, 460 at the start
    const auto block = ReadBlock(reference, 960);
    for (std::uint32_t i = 0; i < 960; ++i) ASSERT_EQ(block[i], static_cast<std::int16_t>(10 + i)) << i;
    // The block before took all that was waiting, so a second read finds silence.
    EXPECT_EQ(ReadBlock(reference, 960), std::vector<std::int16_t>(960, 0));
}

TEST(AecReference, ForgetAndResetDropUnreadSamples) {
    AecReference reference;
    WriteMono(reference, 1, kLoud);
    WriteMono(reference, 2, Ramp(960));
    // Only stream 2 may remain: with stream 1 still mixed in, the block would start at 30000.
    reference.Forget(1);
    reference.Forget(77);  // unknown: nothing happens
    EXPECT_EQ(ReadBlock(reference, 960), Ramp(960));

    WriteMono(reference, 2, kLoud);
    reference.Reset();
    EXPECT_EQ(ReadBlock(reference, 960), std::vector<std::int16_t>(960, 0));
    WriteMono(reference, 2, Ramp(30));  // the ring is still there and fills again
    EXPECT_EQ(ReadBlock(reference, 30), Ramp(30));
}

TEST(AecReference, IgnoresAnEmptyDestination) {
    AecReference reference;
    WriteMono(reference, 1, Ramp(10));
    // A read with nowhere to put samples must not consume them; the ten written are all still
    // there at the end.
    reference.Read(nullptr, 10);
    std::vector<std::int16_t> none;
    reference.Read(none.data(), 0);
    EXPECT_EQ(ReadBlock(reference, 10), Ramp(10));
}

TEST(AecReference, InstanceIsOneObject) { EXPECT_EQ(&AecReference::Instance(), &AecReference::Instance()); }

}  // namespace
}  // namespace vorlyn::audio
