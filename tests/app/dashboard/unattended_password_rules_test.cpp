// What the unattended password sheet accepts for each keeper, and how a keeper's failure reads.

#include "app/dashboard/unattended_password_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorlyn::app {
namespace {

// The apostrophe is the typographic one, and the texts are compared byte for byte, so a plain '
// would not match.
constexpr const char* kMismatch = "The passwords don’t match. Type the same password in both fields.";
constexpr const char* kServiceRule =
    "Use 12–256 bytes, without tabs or line breaks. Each ordinary letter or number is one byte.";
constexpr const char* kUserRule = "Enter at least 8 characters.";

TEST(UnattendedPasswordRulesTest, WhatEachKeeperAccepts) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two UTF-16 units
    const std::string eAcute = "\xC3\xA9";         // two bytes, one unit
    struct Case {
        const char* name;
        bool installed;
        std::string password;
        // Most rows test the rule and not the repetition, so leaving this empty keeps the second
        // entry equal to the first. A value is given where the two must differ.
        std::optional<std::string> repeated;  // nullopt: the same as the password
        std::optional<std::string> problem;
    };
    // The service counts bytes: six é make 12 and pass, five é and an "a" make 11 and fail. It
    // also wants valid UTF-8 without control characters: the overlong row has 10 + 2 = 12 bytes,
    // so its length is fine and its encoding is what fails. The user's keeper counts UTF-16 units:
    // four smiles make 8 and pass, three and an "a" make 7 and fail. Control characters are
    // allowed there. The literal is split after \x7f because "ab" would otherwise be read as more
    // hex digits.
    const Case cases[] = {
        {"Service11Bytes", true, "abcdefghijk", {}, kServiceRule},
        {"Service12Letters", true, "abcdefghijkl", {}, std::nullopt},
        {"Service256Bytes", true, std::string(256, 'x'), {}, std::nullopt},
        {"Service257Bytes", true, std::string(257, 'x'), {}, kServiceRule},
        {"ServiceTabInside", true, "abcdef\tghijkl", {}, kServiceRule},
        {"ServiceLineBreakAtEnd", true, "abcdefghijkl\n", {}, kServiceRule},
        {"ServiceDelete", true, "abcdefghijkl\x7f", {}, kServiceRule},
        {"ServiceCountsBytesNotLetters", true, eAcute + eAcute + eAcute + eAcute + eAcute + eAcute, {}, std::nullopt},
        {"ServiceFiveLettersInElevenBytes", true, eAcute + eAcute + eAcute + eAcute + eAcute + "a", {}, kServiceRule},
        {"ServiceOverlongForm", true, "abcdefghij\xC0\xAF", {}, kServiceRule},
        {"ServiceEncodedSurrogate", true, "abcdefghij\xED\xA0\x80", {}, kServiceRule},
        {"ServiceCutOffSequence", true, "abcdefghijkl\xE2\x82", {}, kServiceRule},
        {"ServiceMismatchBeforeLength", true, "short", "shorter", kMismatch},
        {"User7Units", false, "abcdefg", {}, kUserRule},
        {"User8Units", false, "abcdefgh", {}, std::nullopt},
        {"UserControlCharactersAllowed", false, "\t\n\x01\x7f" "abcd", {}, std::nullopt},
        {"UserSevenLettersInFourteenBytes", false,
         eAcute + eAcute + eAcute + eAcute + eAcute + eAcute + eAcute, {}, kUserRule},
        {"UserFourPairsMakeEightUnits", false, smile + smile + smile + smile, {}, std::nullopt},
        {"UserThreePairsAndOneMakeSeven", false, smile + smile + smile + "a", {}, kUserRule},
        {"UserMismatchBeforeLength", false, "abc", "abd", kMismatch},
        {"UserMismatchOfLongPasswords", false, "correct horse", "correct horse ", kMismatch},
        {"UserEmpty", false, "", {}, kUserRule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the checks matters when both fail: "short" and "shorter" are unequal and
        // the first is under 12 bytes, and the mismatch is the problem reported. A missing
        // problem, nullopt, means accepted.
        EXPECT_EQ(CheckUnattendedPassword(c.password, c.repeated.value_or(c.password), c.installed), c.problem);
    }
}

TEST(UnattendedPasswordRulesTest, FailureMessagesByKeeperAndCode) {
    struct Case {
        int code;
        bool installed;
        const char* message;
    };
    // For the service, codes 1 to 8 have texts of their own, while 9, 42 and -1 share the one for
    // an unexpected response, so codes beyond either end of the range are covered. Code 9 appears
    // again for the user's keeper, where the code makes no difference and the file message is
    // given.
    const Case cases[] = {
        {1, true, "Use a password of 12–256 bytes without control characters."},
        {2, true, "Finish setting up this computer before changing its remote password."},
        {3, true, "Turn off unattended background access in Access settings before removing its password."},
        {4, true, "Administrator approval was cancelled. Your password was not changed."},
        {5, true, "The system did not authorize the change. Try again using a local administrator account."},
        {6, true, "The machine service did not confirm the change. Check its status before trying again."},
        {7, true, "The machine service could not write its settings."},
        {8, true, "The change was saved. The running host has not yet confirmed the new setting."},
        {9, true, "The machine service returned an unexpected response. Reopen VorlYn-Remote and check the setting."},
        {42, true, "The machine service returned an unexpected response. Reopen VorlYn-Remote and check the setting."},
        {-1, true, "The machine service returned an unexpected response. Reopen VorlYn-Remote and check the setting."},
        {9, false, "The password file could not be updated for this Linux user."},
    };
    for (const Case& c : cases) {
        // The rows have no name, and one code occurs with both keepers, so the trace gives the
        // code and the keeper.
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.installed ? " installed" : " user"));
        EXPECT_EQ(PasswordChangeFailure(c.code, c.installed), c.message);
    }
}

}  // namespace
}  // namespace vorlyn::app
