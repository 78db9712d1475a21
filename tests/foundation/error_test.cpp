#include "foundation/error.h"

#include <gtest/gtest.h>

namespace vorlyn::common {
namespace {

struct ToStringCase {
    const char* name;
    ErrorCode code;
    std::uint32_t osError;
    const char* message;
    const char* expected;
};

class ErrorToString : public testing::TestWithParam<ToStringCase> {};

TEST_P(ErrorToString, FormatsCodeOsErrorAndMessage) {
    const ToStringCase& c = GetParam();
    const Error error{c.code, ErrorCategory::Security, c.message, c.osError};
    EXPECT_EQ(error.ToString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorToString,
    testing::Values(
        ToStringCase{"ShortForm", ErrorCode::CodecOpenFailed, 0, "Failed to init VP8 decoder context",
                     "[Error code: 400] Failed to init VP8 decoder context"},
        ToStringCase{"LongForm", ErrorCode::EncodeFailed, 5, "VP8 encode frame failed",
                     "[Error code: 401, OS error: 0x00000005] VP8 encode frame failed"},
        ToStringCase{"NegativeOsStatus", ErrorCode::KeyDerivationFailed, static_cast<std::uint32_t>(-25300), "m",
                     "[Error code: 600, OS error: 0xFFFF9D2C] m"},
        ToStringCase{"EmptyMessage", ErrorCode::InvalidInput, 0, "", "[Error code: 100] "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fail, FeedsTheErrorSideOfAnyExpected) {
    const std::expected<void, Error> failed = Fail(ErrorCode::NotReady, "VP8 encoder not initialized", ErrorCategory::Codec);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::NotReady);
    EXPECT_EQ(failed.error().category, ErrorCategory::Codec);
    EXPECT_EQ(failed.error().osError, 0u);

    const std::expected<int, Error> value = Fail<int>(ErrorCode::DecodeFailed, "VP8 decode packet failed");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message, "VP8 decode packet failed");
}

}  // namespace
}  // namespace vorlyn::common
