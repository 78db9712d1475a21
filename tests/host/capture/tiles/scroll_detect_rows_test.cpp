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

// Every pixel equals the one after it.
bool IsFlatSpan(const uint8_t* span, int w) {
    return std::memcmp(span, span + 4, 4 * static_cast<std::size_t>(w - 1)) == 0;
}

// A column of `rows` spans of w pixels, each starting one byte past a word boundary, with bytes of no span between
// them; every third span is made flat with the value of a random pixel.
struct Column {
    Column(int rows, int w, std::mt19937& random)
        : stride(4 * static_cast<std::ptrdiff_t>(w) + 12), bytes(1 + static_cast<std::size_t>(rows) * stride) {
        for (std::size_t i = 1; i + 4 <= bytes.size(); i += 4) {
            const uint32_t pixel = DrawPixel(random);
            std::memcpy(&bytes[i], &pixel, 4);
        }
        for (int r = 0; r < rows; r += 3) {
            for (int i = 1; i < w; ++i) std::memcpy(Span(r) + 4 * i, Span(r), 4);
        }
    }

    uint8_t* Span(int r) { return bytes.data() + 1 + r * stride; }

    std::ptrdiff_t stride;
    std::vector<uint8_t> bytes;
};

TEST_P(RowKernelsTest, HashesAndFlatnessEqualTheDefinitionRowByRow) {
    std::mt19937 random{11};
    // Row counts around the batches of four, eight, sixteen and thirty-two rows; widths around blocks of four,
    // eight and sixteen pixels.
    for (const int rows : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 65}) {
        for (const int w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 67}) {
            Column column(rows, w, random);
            std::vector<uint64_t> hashes(rows + 1, 0x5A5A5A5A5A5A5A5Aull);
            std::vector<uint8_t> flat(rows + 1, 9);
            Kernels().hashColumn(column.Span(0), column.stride, rows, w, hashes.data(), flat.data());
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(hashes[r], FnvOfSpan(column.Span(r), w)) << "rows " << rows << " w " << w << " row " << r;
                ASSERT_EQ(flat[r], IsFlatSpan(column.Span(r), w) ? 1 : 0)
                    << "rows " << rows << " w " << w << " row " << r;
            }
            EXPECT_EQ(hashes[rows], 0x5A5A5A5A5A5A5A5Aull) << "wrote past the last hash";
            EXPECT_EQ(flat[rows], 9) << "wrote past the last flag";
        }
    }
}

TEST_P(RowKernelsTest, NoRowsWriteNothing) {
    uint64_t hash = 7;
    uint8_t flat = 9;
    Kernels().hashColumn(nullptr, 128, 0, 32, &hash, &flat);
    EXPECT_EQ(hash, 7u);
    EXPECT_EQ(flat, 9);
    EXPECT_EQ(Kernels().countEqualRows(nullptr, nullptr, 128, 0, 32), 0);
}

// One byte changed anywhere in a span (also alpha, also in the pixels after the last full vector) must break that
// span's flatness and its equality with the unchanged span; the others stay flat and equal.
TEST_P(RowKernelsTest, OneChangedByteBreaksFlatnessAndEquality) {
    for (const int w : {1, 2, 7, 8, 9, 16, 17, 31, 32, 33, 40}) {
        for (int at = 0; at < 4 * w; ++at) {
            // Rows flat, changed, flat, flat; and a second column of four flat rows.
            std::vector<uint32_t> rows(static_cast<std::size_t>(4 * w), 0xFF123456u);
            const std::vector<uint32_t> flatRows = rows;
            reinterpret_cast<uint8_t*>(rows.data() + w)[at] ^= 0x01;
            const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data());
            const std::ptrdiff_t stride = 4 * static_cast<std::ptrdiff_t>(w);

            uint64_t hashes[4];
            uint8_t flat[4];
            Kernels().hashColumn(bytes, stride, 4, w, hashes, flat);
            // A single pixel is flat whatever its value.
            const uint8_t flatExpected[] = {1, w == 1 ? uint8_t{1} : uint8_t{0}, 1, 1};
            ASSERT_EQ(std::memcmp(flat, flatExpected, 4), 0) << "w " << w << " byte " << at;
            ASSERT_NE(hashes[1], hashes[0]) << "w " << w << " byte " << at;

            const auto* flatBytes = reinterpret_cast<const uint8_t*>(flatRows.data());
            ASSERT_EQ(Kernels().countEqualRows(bytes, flatBytes, stride, 4, w), 3) << "w " << w << " byte " << at;
            ASSERT_EQ(Kernels().countEqualRows(bytes + stride, flatBytes, stride, 1, w), 0) << "w " << w;
        }
    }
}

// Random columns, every other row equal: the form under test counts as the portable form does over every row range.
TEST_P(RowKernelsTest, EqualRowCountsAgreeWithThePortableForm) {
    std::mt19937 random{5};
    for (const int w : {1, 3, 8, 13, 16, 32, 45}) {
        Column a(24, w, random);
        Column b(24, w, random);
        for (int r = 0; r < 24; ++r) {
            std::memcpy(b.Span(r), a.Span(r), static_cast<std::size_t>(w) * 4);
            // Odd rows differ in one byte of their last pixel.
            if (r % 2 == 1) b.Span(r)[4 * w - 2] ^= 0x10;
        }
        for (int first = 0; first < 24; ++first) {
            for (int rows = 0; first + rows <= 24; ++rows) {
                const int64_t expected =
                    PortableRowKernels().countEqualRows(a.Span(first), b.Span(first), a.stride, rows, w);
                ASSERT_EQ(Kernels().countEqualRows(a.Span(first), b.Span(first), a.stride, rows, w), expected)
                    << "w " << w << " rows " << first << "+" << rows;
            }
        }
        EXPECT_EQ(PortableRowKernels().countEqualRows(a.Span(0), b.Span(0), a.stride, 24, w), 12) << "w " << w;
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
