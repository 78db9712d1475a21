#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/capture/codec/tile_pixels.h"
#include "host/capture/tiles/scroll_detect_rows.h"
#include "platform/cpu_features.h"

namespace vorlyn::scrollrows {
namespace {

struct KernelForm {
    const char* name;
    const RowKernels& (*kernels)();
    bool (*available)();
};

bool Always() { return true; }

void PrintTo(const KernelForm& form, std::ostream* os) { *os << form.name; }

class RowKernelsTest : public ::testing::TestWithParam<KernelForm> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "this processor lacks the " << GetParam().name << " form";
    }

    const RowKernels& Kernels() const { return GetParam().kernels(); }
};

// The hash as defined, one span at a time.
uint64_t FnvOfSpan(const uint8_t* span, int w) {
    uint64_t hash = kFnvOffset;
    for (int i = 0; i < w; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, span + 4 * i, 4);
        hash = (hash ^ pixel) * kFnvPrime;
    }
    return hash;
}

// Pixel words drawn mostly from extremes (0, all ones, only the top bit, only alpha) with random ones between, so
// sign and carry slips in the 64-bit lanes show.
uint32_t DrawPixel(std::mt19937& random) {
    static constexpr uint32_t kExtremes[] = {0u, 0xFFFFFFFFu, 0x80000000u, 0xFF000000u, 0x7FFFFFFFu};
    const uint32_t draw = random();
    return draw % 3 == 0 ? static_cast<uint32_t>(random()) : kExtremes[draw % 5];
}

// `count` spans of w pixels, each starting one byte past a word boundary, with rows of unrelated lengths between.
struct SpanSet {
    SpanSet(int count, int w, std::mt19937& random) : bytes(1 + static_cast<std::size_t>(count) * (4 * w + 12)) {
        for (std::size_t i = 1; i + 4 <= bytes.size(); i += 4) {
            const uint32_t pixel = DrawPixel(random);
            std::memcpy(&bytes[i], &pixel, 4);
        }
        for (int k = 0; k < count; ++k) spans.push_back(bytes.data() + 1 + static_cast<std::size_t>(k) * (4 * w + 12));
    }

    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> spans;
};

TEST_P(RowKernelsTest, HashesEqualTheHashOfEachSpanAlone) {
    std::mt19937 random{11};
    // Counts around the batches of four, eight, sixteen and thirty-two spans; widths around blocks of four and eight pixels.
    for (const int count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 65}) {
        for (const int w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 67}) {
            const SpanSet set(count, w, random);
            std::vector<uint64_t> hashes(count + 1, 0x5A5A5A5A5A5A5A5Aull);
            Kernels().hashSpans(set.spans.data(), count, w, hashes.data());
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(hashes[k], FnvOfSpan(set.spans[k], w)) << "count " << count << " w " << w << " span " << k;
            }
            EXPECT_EQ(hashes[count], 0x5A5A5A5A5A5A5A5Aull) << "wrote past the last hash";
        }
    }
}

TEST_P(RowKernelsTest, HashOfNoSpansWritesNothing) {
    uint64_t hash = 7;
    Kernels().hashSpans(nullptr, 0, 32, &hash);
    EXPECT_EQ(hash, 7u);
}

// One byte changed anywhere in a span (also alpha, also in the pixels after the last full vector) must show in the
// flatness of that span and in the comparison of a pair; the unchanged spans stay flat and equal.
TEST_P(RowKernelsTest, OneChangedByteBreaksFlatnessAndEquality) {
    for (const int w : {1, 2, 7, 8, 9, 16, 31, 32, 33, 40}) {
        for (int at = 0; at < 4 * w; ++at) {
            const std::vector<uint32_t> flat(static_cast<std::size_t>(w), 0xFF123456u);
            std::vector<uint32_t> changed = flat;
            reinterpret_cast<uint8_t*>(changed.data())[at] ^= 0x01;
            const auto* flatBytes = reinterpret_cast<const uint8_t*>(flat.data());
            const auto* changedBytes = reinterpret_cast<const uint8_t*>(changed.data());

            const uint8_t* spans[] = {flatBytes, changedBytes, flatBytes, flatBytes};
            uint8_t marks[5] = {9, 9, 9, 9, 9};
            Kernels().markFlatSpans(spans, 4, w, marks);
            // A single pixel is flat whatever its value.
            const uint8_t flatExpected[] = {1, w == 1 ? uint8_t{1} : uint8_t{0}, 1, 1, 9};
            ASSERT_EQ(std::memcmp(marks, flatExpected, 5), 0) << "w " << w << " byte " << at;

            uint8_t equal[3] = {9, 9, 9};
            Kernels().markEqualPairs(spans, 2, w, equal);
            const uint8_t equalExpected[] = {0, 1, 9};
            ASSERT_EQ(std::memcmp(equal, equalExpected, 3), 0) << "w " << w << " byte " << at;
        }
    }
}

// Random spans and pairs: the form under test agrees with the portable form span by span.
TEST_P(RowKernelsTest, FlatnessAndEqualityAgreeWithThePortableForm) {
    std::mt19937 random{5};
    for (const int w : {1, 3, 8, 13, 32, 45}) {
        SpanSet set(24, w, random);
        // Some spans made flat and some pairs equal, with the value of random pixels.
        for (int k = 0; k < 24; k += 3) {
            uint8_t* span = const_cast<uint8_t*>(set.spans[k]);
            for (int i = 1; i < w; ++i) std::memcpy(span + 4 * i, span, 4);
            std::memcpy(const_cast<uint8_t*>(set.spans[k + 1]), span, static_cast<std::size_t>(w) * 4);
        }
        uint8_t expected[24];
        uint8_t actual[24];
        PortableRowKernels().markFlatSpans(set.spans.data(), 24, w, expected);
        Kernels().markFlatSpans(set.spans.data(), 24, w, actual);
        EXPECT_EQ(std::memcmp(actual, expected, 24), 0) << "w " << w;
        PortableRowKernels().markEqualPairs(set.spans.data(), 12, w, expected);
        Kernels().markEqualPairs(set.spans.data(), 12, w, actual);
        EXPECT_EQ(std::memcmp(actual, expected, 12), 0) << "w " << w;
        EXPECT_EQ(expected[0], 1) << "made-equal pair";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RowKernelsTest,
                         ::testing::Values(KernelForm{"Portable", PortableRowKernels, Always},
                                           KernelForm{"Avx2", Avx2RowKernels, HasAvx2Support},
                                           KernelForm{"Avx512", Avx512RowKernels, platform::HasAvx512},
                                           KernelForm{"Chosen", ChosenRowKernels, Always}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn::scrollrows
