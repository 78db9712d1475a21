/*
 * Drives the saved-password functions through their public calls and compares three views of the
 * result: what Get returns, what the secret store holds and what the log says. A target such as an
 * id or an address is first reduced to a key, and Save, Get and Remove then work on the one item
 * under that key. The fixture swaps in the store, home and log before a test body runs. The last
 * test does without the swapped-in store.
 */
#include "foundation/saved_passwords.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/testing/memory_secret_store.h"
#include "platform/preferences.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::savedpw {
namespace {

// The tests look items up in the store directly under this name, so it has to match the service
// that Save uses.
constexpr std::string_view kService = "Vorlyn Remote Saved Passwords";
constexpr const char* kPassword = "S3cret-Pass-7781";

// A missing item becomes "<absent>", so a failed comparison tells it apart from an item that holds
// an empty password.
std::string Text(const std::optional<std::vector<std::uint8_t>>& data) {
    return data ? std::string(data->begin(), data->end()) : "<absent>";
}

// The whole log line holding `needle`, or empty.
std::string LineWith(const std::string& log, std::string_view needle) {
    const std::size_t found = log.find(needle);
    if (found == std::string::npos) return {};
    const std::size_t start = log.rfind('\n', found);
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    // When no newline follows the match, find gives npos and substr clamps the huge count to the
    // rest of the log.
    return log.substr(begin, log.find('\n', found) - begin);
}

// Passwords go to an in-memory store, preferences to a temporary home, log lines to a file.
class SavedPasswordsTest : public ::testing::Test {
protected:
    test::ScopedHome home_;
    // use_store_ is built from store_, so store_ is declared first: it then exists before the
    // override and outlives it.
    platform::MemorySecretStore store_;
    platform::ScopedDefaultSecretStore use_store_{store_};
    test::LogCapture log_;
};

TEST(NormalizeTargetTest, KeepsDigitsAndAddressCharactersOnly) {
    const struct {
        const char* target;
        const char* key;
    } cases[] = {
        {"123 456 789", "123456789"},
        {"123-456-789", "123456789"},
        {" 123 - 456 - 789 ", "123456789"},
        {"192.168.1.20", "192.168.1.20"},
        {"[FE80::1]:9876", "[fe80::1]:9876"},
        {"My-Host.Example", "myhost.example"},
        {"Ünï", "\xc3\x9cn\xc3\xaf"},  // only ASCII letters are lowered
        {"\tTab", "\ttab"},             // only blanks and hyphens are dropped
        {" - -- ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeTarget(c.target), c.key) << c.target;
}

TEST_F(SavedPasswordsTest, GroupedAndPlainIdShareOneItem) {
    Save("123 456 789", kPassword);
    EXPECT_EQ(Get("123456789"), kPassword);
    EXPECT_EQ(Get("123-456-789"), kPassword);
    EXPECT_EQ(Text(store_.Data(kService, "123456789")), kPassword);
    EXPECT_EQ(store_.Label(kService, "123456789"), "Vorlyn Remote - 123456789");
    EXPECT_EQ(store_.Count(), 1u);
    EXPECT_TRUE(log_.Contains("[SAVED-PW] Password for 123456789 saved - it will be used next time."));
}

TEST_F(SavedPasswordsTest, SavingAgainUpdatesTheOneItem) {
    // Both spellings reduce to host.example, so the second Save finds the first item and logs
    // "updated" instead of "saved".
    Save("Host.Example", "first");
    Save("host.example", "second");
    EXPECT_EQ(Get("HOST.example"), "second");
    EXPECT_EQ(store_.Count(), 1u);
    EXPECT_EQ(store_.Label(kService, "host.example"), "Vorlyn Remote - host.example");
    const std::string log = log_.Text();
    EXPECT_NE(log.find("[SAVED-PW] Password for host.example saved - it will be used next time."), std::string::npos)
        << log;
    EXPECT_NE(log.find("[SAVED-PW] Password for host.example updated."), std::string::npos) << log;
}

TEST_F(SavedPasswordsTest, AFailedAddIsLoggedWithTheStatus) {
    store_.RefuseAdd(-61);
    Save("123456789", kPassword);
    EXPECT_EQ(store_.Count(), 0u);
    EXPECT_EQ(Get("123456789"), "");
    // The level tag stands elsewhere on the same line as the message, so the whole line is fetched
    // before looking for [warning].
    const std::string line =
        LineWith(log_.Text(), "[SAVED-PW] Could not save the password for 123456789 in the secret store (-61).");
    EXPECT_NE(line.find("[warning]"), std::string::npos) << line;
}

TEST_F(SavedPasswordsTest, AnEmptyPasswordForgetsTheItem) {
    Save("123456789", kPassword);
    // An empty password is a request to delete. The grouped spelling shows that the key is
    // normalized on this path too.
    Save("123 456 789", "");
    EXPECT_FALSE(store_.Contains(kService, "123456789"));
    EXPECT_EQ(Get("123456789"), "");
    EXPECT_TRUE(log_.Contains("[SAVED-PW] Saved password for 123456789 forgotten."));
}

TEST_F(SavedPasswordsTest, ATargetWithoutKeyTouchesNothing) {
    for (const char* target : {"", "   ", "- -", "---"}) {
        EXPECT_EQ(Get(target), "");
        Save(target, kPassword);
        Save(target, "");
        Remove(target);
    }
    // The four targets all normalize to an empty key, and a total of zero calls shows that the
    // store was not even asked.
    EXPECT_EQ(store_.calls().Total(), 0);
    EXPECT_FALSE(log_.Contains("[SAVED-PW]"));
}

TEST_F(SavedPasswordsTest, RemovingWhatIsNotThereLogsNothing) {
    Remove("987654321");
    // The delete does reach the store; nothing is logged because there was no item to remove.
    EXPECT_EQ(store_.calls().deletes, 1);
    EXPECT_FALSE(log_.Contains("[SAVED-PW]"));
}

TEST_F(SavedPasswordsTest, ALockedStoreLooksLikeNoSavedPassword) {
    Save("123456789", kPassword);
    store_.SetLocked(true);
    EXPECT_EQ(Get("123456789"), "");
    // Unlocking brings the password back, so the empty result above meant "not readable now" and
    // the item was not lost.
    store_.SetLocked(false);
    EXPECT_EQ(Get("123456789"), kPassword);
}

TEST_F(SavedPasswordsTest, ThePasswordNeverReachesTheLog) {
    Save("123456789", kPassword);
    Save("123456789", kPassword);
    EXPECT_EQ(Get("123456789"), kPassword);
    // The item must be gone before adds are refused: a Save over an existing item would be an
    // update and would not meet the failure.
    Remove("123456789");
    store_.RefuseAdd(-25308);
    Save("123456789", kPassword);
    const std::string log = log_.Text();
    // Without this check an empty log would satisfy the next one and prove nothing.
    EXPECT_NE(log.find("[SAVED-PW]"), std::string::npos) << "the operations did log";
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

TEST_F(SavedPasswordsTest, RememberSwitchDefaultsToOnAndIsStoredInThePreferences) {
    EXPECT_TRUE(RememberEnabled());
    SetRememberEnabled(false);
    EXPECT_FALSE(RememberEnabled());
    // Another process reading the user's preferences sees the switch.
    platform::Preferences file(home_.path() / ".config/VorlYN/preferences");
    EXPECT_EQ(file.GetBool("RememberConnectionPasswords"), false);
    SetRememberEnabled(true);
    EXPECT_TRUE(RememberEnabled());
    // The same Preferences object answered false above, so it has to notice a write made after it
    // was created.
    EXPECT_EQ(file.GetBool("RememberConnectionPasswords"), true);

    const std::string log = log_.Text();
    const auto off = log.find("[SAVED-PW] Remember password off.");
    const auto on = log.find("[SAVED-PW] Remember password on.");
    EXPECT_NE(off, std::string::npos) << log;
    EXPECT_NE(on, std::string::npos) << log;
    EXPECT_LT(off, on);
}

// No store is swapped in here, so the calls go to the default one, with the home folder redirected
// to a temporary place.
TEST(SavedPasswordsFileStoreTest, RoundTripThroughTheUsersOwnStore) {
    test::ScopedHome home;
    test::LogCapture log;
    Save("10.0.0.5", kPassword);
    EXPECT_EQ(Get("10.0.0.5"), kPassword);
    Remove("10.0.0.5");
    EXPECT_EQ(Get("10.0.0.5"), "");
}

}  // namespace
}  // namespace vorlyn::savedpw
