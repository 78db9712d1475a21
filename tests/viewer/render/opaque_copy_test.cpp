/*
 * Checks the routines that copy a run of 32-bit pixels while setting alpha to 0xFF. The portable
 * form is pinned to literal values first and then serves as the reference for the SSE2, AVX2 and
 * automatically selected forms.
 */
#include "viewer/render/opaque_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/capture/codec/tile_pixels.h"

namespace vorlyn::render {
namespace {

TEST(OpaqueCopyPortableTest, KeepsColourAndForcesAlpha) {
    const std::vector<std::uint32_t> source{0x00112233u, 0x80FFFFFFu, 0xFF000000u};
    std::vector<std::uint32_t> out(3);
    CopyOpaquePortable(source.data(), out.data(), out.size());
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0xFF112233u, 0xFFFFFFFFu, 0xFF000000u}));
}

struct CopyForm {
    std::string name;
    PixelRunCopy copy;
    // Asked when the test runs, so a form the processor lacks is skipped instead of executed.
    bool (*available)();
};

void PrintTo(const CopyForm& form, std::ostream* out) { *out << form.name; }

class OpaqueCopyTest : public testing::TestWithParam<CopyForm> {};

// Every length up to a few registers past a tile row, from every start offset, and the pixels around the run
// left alone.
TEST_P(OpaqueCopyTest, MatchesThePortableFormByteForByte) {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " does not run on this processor";
    std::mt19937 random(5);
    std::vector<std::uint32_t> source(128);
    for (auto& pixel : source) pixel = static_cast<std::uint32_t>(random());
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t count = 0; count <= 80; ++count) {
            // Both buffers start with the same fill and are compared whole, so a write outside the
            // run shows up as a difference. The furthest run ends at pixel 3 + 80 = 83, leaving 45
            // filled pixels behind it.
            std::vector<std::uint32_t> expected(128, 0x12345678u);
            std::vector<std::uint32_t> actual = expected;
            CopyOpaquePortable(source.data() + offset, expected.data() + offset, count);
            GetParam().copy(source.data() + offset, actual.data() + offset, count);
            ASSERT_EQ(actual, expected) << "offset " << offset << " count " << count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, OpaqueCopyTest,
                         testing::Values(CopyForm{"Sse2", CopyOpaqueSse2, [] { return true; }},
                                         CopyForm{"Avx2", CopyOpaqueAvx2, HasAvx2Support},
                                         CopyForm{"Selected", SelectOpaqueCopy(), [] { return true; }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorlyn::render
