/*
 * Feeds small hand-built Annex B access units to the H.264 and HEVC parameter-set extractors and
 * compares the bytes they return. The table covers complete, incomplete and oddly framed input;
 * separate tests cover null data, truncated units and the forwarding calls on the encoder class.
 * The rule throughout is that a result holds whole units with their original start codes, or
 * nothing when a required set is absent.
 */
#include "host/capture/video/parameter_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/capture/video/gpu_h264_encoder.h"

namespace vorlyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts byte for byte, adding no separators, so each part has to bring its own start
// code.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The low five bits of the byte after the start code give the H.264 type: 0x67 is 7 (SPS), 0x68 is
// 8 (PPS), 0x65 is 5 (IDR slice) and 0x06 is 6 (SEI).
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
// The three-byte start code tests that extraction copies start codes as they are, without widening
// them.
const Bytes kPps3 = {0, 0, 1, 0x68, 0xEB, 0xE3};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSei = {0, 0, 1, 0x06, 0x05, 0x11};

// HEVC headers: type in bits 1..6 of the first header byte.
const Bytes kVps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
// 0x42 >> 1 is 33 (SPS); in the same way 0x44 gives 34 (PPS) and 0x26 gives 19 (an IDR slice).
const Bytes kHevcSps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01};
const Bytes kHevcSps2 = {0, 0, 1, 0x42, 0x01, 0x02};
const Bytes kHevcPps = {0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x72};
const Bytes kHevcIdr = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x09};

// Where found is false, expected is empty: a partial set must not be returned.
struct ExtractCase {
    std::string name;
    bool hevc;
    Bytes input;
    bool found;
    Bytes expected;
};

// Lets googletest print the case name instead of the raw bytes of the struct.
void PrintTo(const ExtractCase& c, std::ostream* out) { *out << c.name; }

class ExtractParameterSets : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractParameterSets, KeepsWholeParameterSetUnitsInStreamOrder) {
    const ExtractCase& c = GetParam();
    Bytes out = {0xAA};  // stale content must not survive
    const bool found = c.hevc ? ExtractVpsSpsPps(c.input.data(), c.input.size(), out)
                              : ExtractSpsPps(c.input.data(), c.input.size(), out);
    EXPECT_EQ(found, c.found);
    // Compared on failure too, so an extractor that finds the SPS but no PPS has to clear its
    // output before returning.
    EXPECT_EQ(out, c.expected);
}

// One absent set empties the result, while repeated sets are kept without removing duplicates. In
// HevcGivenH264 the headers 0x67, 0x68 and 0x65 read as HEVC types 51, 52 and 50, none of them 32
// to 34.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractParameterSets,
    ::testing::Values(ExtractCase{"H264Keyframe", false, Concat({kSps, kPps, kIdr}), true, Concat({kSps, kPps})},
                      ExtractCase{"H264ThreeByteStartCodeKept", false, Concat({kSps, kSei, kPps3, kIdr}), true,
                                  Concat({kSps, kPps3})},
                      ExtractCase{"H264PpsMissing", false, Concat({kSps, kIdr}), false, {}},
                      ExtractCase{"H264SpsMissing", false, Concat({kPps, kIdr}), false, {}},
                      ExtractCase{"H264RepeatedSetsAllKept", false, Concat({kSps, kPps, kSps, kPps, kIdr}), true,
                                  Concat({kSps, kPps, kSps, kPps})},
                      ExtractCase{"H264ThreeBytes", false, {0, 0, 1}, false, {}},
                      // Extra zeros before a start code stay at the end of the unit before it.
                      ExtractCase{"H264LeadingZerosBelongToPreviousUnit", false, Concat({kSps, {0, 0}, kPps, kIdr}),
                                  true, Concat({kSps, {0, 0}, kPps})},
                      // A start code at the very end has no header byte: type 0, never copied.
                      ExtractCase{"H264StartCodeWithoutHeader", false, Concat({kSps, kPps, {0, 0, 1}}), true,
                                  Concat({kSps, kPps})},
                      ExtractCase{"H264NoStartCode", false, {0x67, 0x68, 0x65, 0x00, 0x01}, false, {}},
                      ExtractCase{"HevcKeyframe", true, Concat({kVps, kHevcSps, kHevcPps, kHevcIdr}), true,
                                  Concat({kVps, kHevcSps, kHevcPps})},
                      ExtractCase{"HevcTwoSpsBothKept", true, Concat({kVps, kHevcSps, kHevcSps2, kHevcPps, kHevcIdr}),
                                  true, Concat({kVps, kHevcSps, kHevcSps2, kHevcPps})},
                      ExtractCase{"HevcVpsMissing", true, Concat({kHevcSps, kHevcPps, kHevcIdr}), false, {}},
                      ExtractCase{"HevcPpsMissing", true, Concat({kVps, kHevcSps, kHevcIdr}), false, {}},
                      ExtractCase{"HevcFourBytes", true, {0, 0, 1, 0x40}, false, {}},
                      // H.264 parameter-set types mean nothing in HEVC.
                      ExtractCase{"HevcGivenH264", true, Concat({kSps, kPps, kIdr}), false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(ExtractParameterSets, RefusesMissingData) {
    // The old byte shows that the output is cleared even when the input is refused.
    Bytes out = {1};
    // The size claims 100 bytes, so the null check has to come before the first read.
    EXPECT_FALSE(ExtractSpsPps(nullptr, 100, out));
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_FALSE(ExtractVpsSpsPps(nullptr, 100, out));
    EXPECT_TRUE(out.empty());
}

// Truncated access units: every prefix is scanned without reading past its end (the sanitiser run checks).
TEST(ExtractParameterSets, EveryPrefixOfAnAccessUnitIsSafe) {
    const Bytes h264 = Concat({kSps, kPps, kIdr});
    const Bytes hevc = Concat({kVps, kHevcSps, kHevcPps, kHevcIdr});
    // The HEVC unit is the longer one, 32 bytes against 25, so it sets the range and the H.264
    // prefix is clamped to its full length.
    for (std::size_t size = 0; size <= hevc.size(); ++size) {
        // Each prefix gets its own heap buffer that ends where the prefix does. Passing a shorter
        // size over the full vector would hide a read past the end from the sanitiser.
        const Bytes h264Prefix(h264.begin(), h264.begin() + static_cast<std::ptrdiff_t>(std::min(size, h264.size())));
        const Bytes hevcPrefix(hevc.begin(), hevc.begin() + static_cast<std::ptrdiff_t>(size));
        Bytes out;
        if (ExtractSpsPps(h264Prefix.data(), h264Prefix.size(), out)) {
            // A cut inside the last set can still yield a result, so the test checks a size limit
            // and not exact bytes.
            EXPECT_LE(out.size(), h264Prefix.size());
        }
        if (ExtractVpsSpsPps(hevcPrefix.data(), hevcPrefix.size(), out)) {
            EXPECT_LE(out.size(), hevcPrefix.size());
        }
    }
}

TEST(ExtractParameterSets, EncoderFacadeForwardsToTheExtractors) {
    const Bytes au = Concat({kSps, kPps, kIdr});
    Bytes out;
    ASSERT_TRUE(GpuH264Encoder::ExtractSpsPps(au.data(), au.size(), out));
    EXPECT_EQ(out, Concat({kSps, kPps}));
    const Bytes hevc = Concat({kVps, kHevcSps, kHevcPps, kHevcIdr});
    // The output still holds the H.264 sets, so the comparison also shows that old content is
    // replaced.
    ASSERT_TRUE(GpuH264Encoder::ExtractVpsSpsPps(hevc.data(), hevc.size(), out));
    EXPECT_EQ(out, Concat({kVps, kHevcSps, kHevcPps}));
}

}  // namespace
}  // namespace vorlyn
