// The saved technician item and the e-mail rules of the sign-in.
#include "directory/pane/account_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_secret_store.h"

namespace vorlyn::company {
namespace {

// Sixty-four hexadecimal digits, the length and alphabet an item's token must have. The refused
// tokens below are this one with a character dropped or with a final g.
const std::string kToken(64, 'a');

// Copies the characters, so the vector stays valid after a temporary string passed in is gone.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AccountItemTest, EmailRulesAfterTrimming) {
    struct Case {
        std::string typed;
        bool valid;
    };
    // The first literal is split because a hex escape takes in as many hex digits as follow it:
    // unsplit, \x83 would swallow the a of ann. The upper limit counts bytes after trimming: 250 +
    // 4 = 254 passes and 251 + 4 = 255 does not, and the two-byte letter in the last rows counts
    // twice.
    const std::vector<Case> cases = {
        {"ann@example.com", true},
        {" \t\nann@example.com \r\n", true},
        {"\xE2\x80\x83" "ann@example.com" "\xC2\xA0", true},  // Unicode blanks at the ends
        {"a@b", false},                                        // three characters
        {"a@bc", true},
        {"ann.example.com", false},
        {"ann @example.com", false},
        {"ann\xE2\x80\xA8@example.com", false},  // a line separator inside
        {"ann\x7F@example.com", false},
        {std::string(250, 'a') + "@b.c", true},   // 254 bytes
        {std::string(251, 'a') + "@b.c", false},  // 255 bytes
        {std::string(84, '\xC3') + "@", false},   // not UTF-8
        {"\xC3\xA9" + std::string(250, 'a') + "@b", true},   // 254 bytes, 253 characters
        {"\xC3\xA9" + std::string(251, 'a') + "@b", false},  // 255 bytes, 254 characters
    };
    for (const Case& c : cases) EXPECT_EQ(ValidEmail(TrimEmail(c.typed)), c.valid) << c.typed;
}

// The reader is looser about the address than the sign-in: x passes here although it has no @. It
// still wants both keys as strings and no further key, in either order, with 1 to 254 bytes of
// e-mail.
TEST(AccountItemTest, ReadsOnlyAWellFormedItem) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {R"({"email":"ann@example.com","deviceToken":")" + kToken + "\"}", true},
        {R"({"deviceToken":")" + kToken + R"(","email":"x"})", true},
        {R"({"email":"ann@example.com","deviceToken":")" + kToken.substr(1) + "\"}", false},
        {R"({"email":"ann@example.com","deviceToken":")" + std::string(63, 'a') + "g\"}", false},
        {R"({"email":"","deviceToken":")" + kToken + "\"}", false},
        {R"({"email":")" + std::string(255, 'a') + R"(","deviceToken":")" + kToken + "\"}", false},
        {R"({"email":")" + std::string(254, 'a') + R"(","deviceToken":")" + kToken + "\"}", true},
        {R"({"email":"a\u0009b","deviceToken":")" + kToken + "\"}", false},
        {R"({"email":"ann@example.com","deviceToken":")" + kToken + R"(","more":1})", false},
        {R"({"email":"ann@example.com"})", false},
        {R"({"email":7,"deviceToken":")" + kToken + "\"}", false},
        {R"(["ann@example.com"])", false},
        {"{", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeAccountItem(Bytes(c.text)).has_value(), c.valid) << c.text;
}

TEST(AccountItemTest, WrittenItemReadsBackAndKeepsItsEscapes) {
    // Quotes and a backslash in the address would end or distort the JSON string if they were
    // written unescaped.
    const SavedAccount account{"\"odd\\name\"@example.com", kToken};
    const std::optional<SavedAccount> back = DecodeAccountItem(Bytes(EncodeAccountItem(account)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->email, account.email);
    EXPECT_EQ(back->token, kToken);
}

TEST(AccountItemTest, SaveAddsThenUpdatesAndRemoveToleratesAMissingItem) {
    platform::MemorySecretStore store;
    EXPECT_FALSE(LoadAccountItem(store));
    ASSERT_TRUE(SaveAccountItem(store, {"ann@example.com", kToken}));
    EXPECT_EQ(store.Label(kAccountItemService, kAccountItemAccount), std::string(kAccountItemLabel));
    // The second save finds the first item under the same service and account and must replace it,
    // hence a count of one. Upper-case digits are accepted in the token too.
    ASSERT_TRUE(SaveAccountItem(store, {"bob@example.com", std::string(64, 'F')}));
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(LoadAccountItem(store)->email, "bob@example.com");
    EXPECT_TRUE(RemoveAccountItem(store));
    EXPECT_FALSE(store.Contains(kAccountItemService, kAccountItemAccount));
    EXPECT_TRUE(RemoveAccountItem(store));
}

TEST(AccountItemTest, RefusedOrLockedStoreReportsFailure) {
    platform::MemorySecretStore store;
    store.RefuseAdd(platform::kSecretFailure);
    EXPECT_FALSE(SaveAccountItem(store, {"ann@example.com", kToken}));
    store.RefuseAdd(platform::kSecretSuccess);
    // An item has to exist before the store is locked: removing a missing one counts as success,
    // and loading from an empty store yields nothing even when it is unlocked.
    ASSERT_TRUE(SaveAccountItem(store, {"ann@example.com", kToken}));
    store.SetLocked(true);
    EXPECT_FALSE(SaveAccountItem(store, {"ann@example.com", kToken}));
    EXPECT_FALSE(RemoveAccountItem(store));
    EXPECT_FALSE(LoadAccountItem(store));
}

TEST(AccountItemTest, DamagedItemIsIgnoredAndLeftInPlace) {
    platform::MemorySecretStore store;
    const std::string damaged = R"({"email":"ann@example.com","deviceToken":"short"})";
    // Added directly, since the test needs a token of the wrong length in the store.
    ASSERT_EQ(store.Add(kAccountItemService, kAccountItemAccount, Bytes(damaged), {}), platform::kSecretSuccess);
    EXPECT_FALSE(LoadAccountItem(store));
    // Loading must not delete what it cannot read.
    EXPECT_TRUE(store.Contains(kAccountItemService, kAccountItemAccount));
    const std::vector<std::uint8_t> oversized(kMaxAccountItemBytes + 1, ' ');
    EXPECT_FALSE(DecodeAccountItem(oversized));
}

}  // namespace
}  // namespace vorlyn::company
