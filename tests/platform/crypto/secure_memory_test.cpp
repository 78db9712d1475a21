/*
 * Checks the helpers for secret data: SecureWipe clears a byte range, ConstantTimeEqual compares
 * two buffers, and SecureBytes owns a buffer that can be moved. The tests look at results and
 * contents only; they do not measure the timing of the comparison.
 */
#include "platform/crypto/secure_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vorlyn::platform {
namespace {

TEST(SecureWipeTest, ZeroesExactlyTheGivenRange) {
    std::array<std::uint8_t, 32> buffer{};
    buffer.fill(0xab);
    // Clears bytes 8 to 23. The 0xab bytes on both sides reveal a wipe that starts early or runs
    // too far.
    SecureWipe(buffer.data() + 8, 16);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], (i >= 8 && i < 24) ? 0x00 : 0xab) << "byte " << i;
    }
    SecureWipe(nullptr, 0);  // nothing to do, must not crash
}

struct EqualityCase {
    const char* name;
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    bool equal;
};
void PrintTo(const EqualityCase& equality, std::ostream* os) { *os << equality.name; }

// The differing byte sits at either end, so a comparison that skips the first or last position is
// caught.
const EqualityCase kEqualityCases[] = {
    {"same", {1, 2, 3, 4}, {1, 2, 3, 4}, true},
    {"first_differs", {9, 2, 3, 4}, {1, 2, 3, 4}, false},
    {"last_differs", {1, 2, 3, 4}, {1, 2, 3, 5}, false},
    {"prefix", {1, 2, 3}, {1, 2, 3, 4}, false},
    {"both_empty", {}, {}, true},
};

class ConstantTimeEqualTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(ConstantTimeEqualTest, ComparesWholeContents) {
    EXPECT_EQ(ConstantTimeEqual(GetParam().a, GetParam().b), GetParam().equal);
    // Swapping the arguments puts the shorter buffer of the "prefix" case on each side once.
    EXPECT_EQ(ConstantTimeEqual(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstantTimeEqualTest, testing::ValuesIn(kEqualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecureBytesTest, StartsZeroedAndCopiesFromSpan) {
    const SecureBytes zeroed(16);
    // Checked first, because all_of is also true for an empty range and would hide a buffer that
    // was never allocated.
    ASSERT_EQ(zeroed.size(), 16u);
    EXPECT_TRUE(std::ranges::all_of(zeroed.span(), [](std::uint8_t byte) { return byte == 0; }));

    const std::array<std::uint8_t, 3> source = {7, 8, 9};
    const SecureBytes copy{std::span<const std::uint8_t>(source)};
    EXPECT_TRUE(std::ranges::equal(copy.span(), source));
}

TEST(SecureBytesTest, MoveHandsOverTheSecretAndEmptiesTheSource) {
    const std::array<std::uint8_t, 4> secret = {1, 2, 3, 4};
    SecureBytes first{std::span<const std::uint8_t>(secret)};
    // The target already owns 2 bytes, so the assignment has to replace a live buffer with one of
    // another size.
    SecureBytes second(2);
    second = std::move(first);
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_TRUE(std::ranges::equal(second.span(), secret));

    // The same secret moves on through the move constructor, which is a separate path from the
    // assignment above.
    SecureBytes third(std::move(second));
    EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(std::ranges::equal(third.span(), secret));
}

}  // namespace
}  // namespace vorlyn::platform
