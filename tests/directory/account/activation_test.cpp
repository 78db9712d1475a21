// Which tokens the account client accepts, and what it takes from a sign-in answer.

#include <gtest/gtest.h>

#include <string>

#include "directory/account/account_api.h"

namespace vorlyn::account {
namespace {

// Tables of tokens and of sign-in answers are run through ValidToken and DecodeActivation. The
// latter returns the token, or an empty string for an answer it does not accept, so a caller sees
// no reason for the refusal.
const std::string kDeviceToken = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

TEST(ValidTokenTest, ExactlySixtyFourHexDigitsOfEitherCase) {
    // The last token still has 64 characters, 63 digits and a null character, so a check of the
    // length alone would let it through.
    const struct {
        std::string token;
        bool valid;
    } cases[] = {
        {kDeviceToken, true},
        {std::string(64, 'F'), true},
        {"", false},
        {kDeviceToken.substr(1), false},
        {kDeviceToken + "0", false},
        {"g" + kDeviceToken.substr(1), false},
        {" " + kDeviceToken.substr(1), false},
        {kDeviceToken.substr(0, 63) + '\0', false},
    };
    for (const auto& c : cases) EXPECT_EQ(ValidToken(c.token), c.valid) << '"' << c.token << '"';
}

TEST(DecodeActivationTest, TakesOnlyAValidTokenFromASuccessfulAnswer) {
    const std::string good = R"({"deviceToken":")" + kDeviceToken + R"("})";
    // Statuses 200 to 299 count as success, with 199 and 300 just outside. In the duplicate case
    // the second value is a valid token, so a parser that lets the last member win would wrongly
    // accept it.
    const struct {
        const char* what;
        Response response;
        std::string token;
    } cases[] = {
        {"200", {200, good}, kDeviceToken},
        {"201", {201, good}, kDeviceToken},
        {"299 with other members", {299, R"({"user":{"id":1},"deviceToken":")" + kDeviceToken + R"("})"}, kDeviceToken},
        {"300", {300, good}, ""},
        {"199", {199, good}, ""},
        {"0", {0, good}, ""},
        {"numeric token", {200, R"({"deviceToken":12345})"}, ""},
        {"63-character token", {200, R"({"deviceToken":")" + kDeviceToken.substr(1) + R"("})"}, ""},
        {"no token member", {200, R"({"token":")" + kDeviceToken + R"("})"}, ""},
        {"not an object", {200, "[\"" + kDeviceToken + "\"]"}, ""},
        {"not JSON", {200, "deviceToken=" + kDeviceToken}, ""},
        {"duplicate member", {200, R"({"deviceToken":"x","deviceToken":")" + kDeviceToken + R"("})"}, ""},
        {"body over 8192 bytes", {200, R"({"pad":")" + std::string(8192, 'p') + R"(","deviceToken":")" + kDeviceToken + R"("})"}, ""},
        {"empty body", {200, ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeActivation(c.response), c.token) << c.what;
}

TEST(DecodeActivationTest, BodyOfExactly8192BytesIsRead) {
    std::string body = R"({"deviceToken":")" + kDeviceToken + R"(","pad":")";
    // Fills up to the exact limit: the text so far has 16 + 64 + 9 = 89 characters and the closing
    // quote and brace take 2, which leaves 8101 for the padding.
    body += std::string(8192 - body.size() - 2, 'p') + "\"}";
    ASSERT_EQ(body.size(), 8192u);
    EXPECT_EQ(DecodeActivation({200, body}), kDeviceToken);
}

}  // namespace
}  // namespace vorlyn::account
