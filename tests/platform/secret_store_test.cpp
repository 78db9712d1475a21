/*
 * Exercises stores that keep secret bytes under a service and an account and answer with status
 * codes. The file store is tested first: each item is one file in a folder closed to others, and
 * the tests plant wrong content, links, modes and owners there to see calls refused. Next comes
 * the default store, which follows the home folder and can be replaced for a scope. Last is the
 * in-memory store, which counts calls and fails on request so that other tests can use it in place
 * of the real one.
 */
#include "platform/secret_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_secret_store.h"
#include "platform/testing/memory_secret_store.h"
#include "tests/support/no_home.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "Test Service";
constexpr std::string_view kAccount = "123456789";

// Copies the text without a terminating NUL, so the sizes compared are those of the text alone.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Uses lstat so that a symlink is reported as itself and not as its target. The mask also keeps
// the setuid, setgid and sticky bits, so an exact comparison would notice them too. If lstat
// fails, the zeroed struct gives mode 0 after the failure is recorded.
mode_t StoreModeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class FileSecretStoreTest : public ::testing::Test {
protected:
    // Gets the name from the store's own function, so tests that plant or damage a file hit the
    // one the store will open.
    fs::path ItemPath() const { return folder_ / FileSecretStore::ItemFileName(kService, kAccount); }

    test::TempDir dir_;
    fs::path folder_ = dir_.path() / "secrets";
    FileSecretStore store_{folder_};
    // Reused from one read to the next, so a read that succeeds must replace what is there, not
    // append to it.
    std::vector<std::uint8_t> out_;
};

TEST_F(FileSecretStoreTest, RoundTripOfAnItem) {
    // Zero bytes at the start and in the middle, and 0xFF, show that a secret is handled as raw
    // bytes and not as text.
    const std::vector<std::uint8_t> secret = {0, 'p', 0xFF, 0, 'w'};
    ASSERT_EQ(store_.Add(kService, kAccount, secret, {"label"}), kSecretSuccess);
    ASSERT_EQ(store_.Read(kService, kAccount, out_), kSecretSuccess);
    EXPECT_EQ(out_, secret);

    ASSERT_EQ(store_.Update(kService, kAccount, Bytes("second")), kSecretSuccess);
    ASSERT_EQ(store_.Read(kService, kAccount, out_), kSecretSuccess);
    EXPECT_EQ(out_, Bytes("second"));

    // An empty secret is a valid one: reading it succeeds and clears the buffer, which still held
    // "second". That differs from a deleted item, which is not found.
    ASSERT_EQ(store_.Update(kService, kAccount, {}), kSecretSuccess);
    ASSERT_EQ(store_.Read(kService, kAccount, out_), kSecretSuccess);
    EXPECT_TRUE(out_.empty());

    ASSERT_EQ(store_.Delete(kService, kAccount), kSecretSuccess);
    EXPECT_EQ(store_.Read(kService, kAccount, out_), kSecretItemNotFound);
}

TEST_F(FileSecretStoreTest, ItemsAreKeptApartByServiceAndAccount) {
    // "s" with "ab" and "sa" with "b" both join to "sab", so names glued together without a
    // separator would collide. The empty account is a third item of its own.
    ASSERT_EQ(store_.Add("s", "ab", Bytes("one"), {}), kSecretSuccess);
    ASSERT_EQ(store_.Add("sa", "b", Bytes("two"), {}), kSecretSuccess);
    ASSERT_EQ(store_.Add("s", "", Bytes("three"), {}), kSecretSuccess);
    ASSERT_EQ(store_.Read("s", "ab", out_), kSecretSuccess);
    EXPECT_EQ(out_, Bytes("one"));
    ASSERT_EQ(store_.Read("sa", "b", out_), kSecretSuccess);
    EXPECT_EQ(out_, Bytes("two"));
    ASSERT_EQ(store_.Read("s", "", out_), kSecretSuccess);
    EXPECT_EQ(out_, Bytes("three"));
    // Each byte becomes two hex digits, a as 61 and the slash as 2f, with an underscore between
    // the parts. A slash or dots in a name therefore cannot lead out of the folder, and no hex
    // digit can be taken for the separator.
    EXPECT_EQ(FileSecretStore::ItemFileName("ab", "/.."), "6162_2f2e2e");
}

TEST_F(FileSecretStoreTest, StatusCodesForMissingAndDuplicateItems) {
    EXPECT_EQ(store_.Read(kService, kAccount, out_), kSecretItemNotFound);
    EXPECT_EQ(store_.Update(kService, kAccount, Bytes("x")), kSecretItemNotFound);
    EXPECT_EQ(store_.Delete(kService, kAccount), kSecretItemNotFound);
    EXPECT_FALSE(fs::exists(ItemPath())) << "Update must not create the item";

    ASSERT_EQ(store_.Add(kService, kAccount, Bytes("first"), {}), kSecretSuccess);
    // Add must not overwrite: the read below still finds the first value.
    EXPECT_EQ(store_.Add(kService, kAccount, Bytes("second"), {}), kSecretDuplicateItem);
    ASSERT_EQ(store_.Read(kService, kAccount, out_), kSecretSuccess);
    EXPECT_EQ(out_, Bytes("first"));
}

TEST_F(FileSecretStoreTest, FolderAndItemsAreOwnerOnlyAndLeaveNoTemporaries) {
    ASSERT_EQ(store_.Add(kService, kAccount, Bytes("pw"), {}), kSecretSuccess);
    // Updating as well as adding covers the replacement of an existing file, after which the mode
    // must still be right and no second file may remain.
    ASSERT_EQ(store_.Update(kService, kAccount, Bytes("pw2")), kSecretSuccess);
    EXPECT_EQ(StoreModeOf(folder_), 0700u);
    EXPECT_EQ(StoreModeOf(ItemPath()), 0600u);
    // Fixes the form on disk: the letters VSEC, the byte 1, then the secret as it is, here 5 + 3 =
    // 8 bytes. Changing it would make stored items unreadable.
    EXPECT_EQ(test::ReadFile(ItemPath()), std::string("VSEC\x01pw2", 8));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FileSecretStoreTest, AFileWithoutOurHeaderIsInvalidData) {
    ASSERT_EQ(store_.Add(kService, kAccount, Bytes("pw"), {}), kSecretSuccess);
    // In turn: a different fifth byte, a different first letter, a header cut short and an empty
    // file.
    for (const std::string& content : {std::string("VSEC\x02pw", 7), std::string("XSEC\x01pw", 7),
                                       std::string("VSE"), std::string()}) {
        // Overwriting in place keeps the owner and mode that Add gave the file, so the content
        // alone can be the reason for the refusal.
        std::ofstream(ItemPath(), std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(store_.Read(kService, kAccount, out_), kSecretInvalidData) << content;
    }
}

TEST_F(FileSecretStoreTest, AnOversizedFileIsInvalidDataAndOversizedDataIsRefused) {
    ASSERT_EQ(store_.Add(kService, kAccount, Bytes("pw"), {}), kSecretSuccess);
    // The data is one byte over the limit behind a correct header, so its size is what makes it
    // invalid.
    std::ofstream(ItemPath(), std::ios::binary | std::ios::trunc)
        << "VSEC\x01" << std::string(FileSecretStore::kMaxDataBytes + 1, 'x');
    EXPECT_EQ(store_.Read(kService, kAccount, out_), kSecretInvalidData);

    const std::vector<std::uint8_t> largest(FileSecretStore::kMaxDataBytes, 7);
    // Update works although the present file cannot be read, so a damaged item can be replaced
    // without deleting it first. It also shows that the limit itself is still allowed.
    ASSERT_EQ(store_.Update(kService, kAccount, largest), kSecretSuccess);
    ASSERT_EQ(store_.Read(kService, kAccount, out_), kSecretSuccess);
    EXPECT_EQ(out_, largest);
    const std::vector<std::uint8_t> too_large(FileSecretStore::kMaxDataBytes + 1, 7);
    EXPECT_EQ(store_.Update(kService, kAccount, too_large), kSecretFailure);
    // Uses a service with no item yet, so the failure comes from the size and not from a
    // duplicate.
    EXPECT_EQ(store_.Add("other", kAccount, too_large, {}), kSecretFailure);
}

TEST_F(FileSecretStoreTest, ASymlinkedItemIsRefusedAndItsTargetUntouched) {
    // Adding an unrelated item makes the store create its folder, which must exist before a link
    // can be placed in it.
    ASSERT_EQ(store_.Add("warm", "up", Bytes("x"), {}), kSecretSuccess);
    const fs::path victim = dir_.path() / "victim";
    // The target is a well-formed item, so following the link would succeed and return "stolen". A
    // failure can then only come from refusing the link.
    std::ofstream(victim, std::ios::binary) << "VSEC\x01stolen";
    fs::create_symlink(victim, ItemPath());

    EXPECT_EQ(store_.Read(kService, kAccount, out_), kSecretFailure);
    EXPECT_EQ(store_.Update(kService, kAccount, Bytes("new")), kSecretFailure);
    // For Add the link is simply a name already taken, so it reports a duplicate rather than a
    // failure.
    EXPECT_EQ(store_.Add(kService, kAccount, Bytes("new"), {}), kSecretDuplicateItem);
    EXPECT_EQ(test::ReadFile(victim), "VSEC\x01stolen");
}

TEST_F(FileSecretStoreTest, RefusesAFolderOthersCouldReach) {
    struct Case {
        const char* name;
        // Puts something unsuitable at the folder's path; scratch is the parent, for cases that
        // need a second place.
        void (*prepare)(const fs::path& folder, const fs::path& scratch);
    };
    const Case cases[] = {
        {"group readable",
         [](const fs::path& f, const fs::path&) {
             // The mode is set in a separate step because the umask can clear bits when a folder
             // is created. 0750 lets the group list and enter it, and 0703 in the next case lets
             // others write and enter but not list.
             fs::create_directory(f);
             ::chmod(f.c_str(), 0750);
         }},
        {"world writable",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0703);
         }},
        {"symlink", [](const fs::path& f, const fs::path& scratch) {
             // The real folder gets the right mode, so being reached through a link is the one
             // thing wrong with it.
             fs::create_directory(scratch / "real");
             ::chmod((scratch / "real").c_str(), 0700);
             fs::create_directory_symlink(scratch / "real", f);
         }},
        {"a file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; }},
    };
    for (const Case& c : cases) {
        // Each case gets its own parent folder, so nothing from the case before is left at the
        // path.
        test::TempDir scratch;
        const fs::path folder = scratch.path() / "secrets";
        c.prepare(folder, scratch.path());
        FileSecretStore store(folder);
        EXPECT_EQ(store.Add(kService, kAccount, Bytes("pw"), {}), kSecretFailure) << c.name;
        EXPECT_EQ(store.Read(kService, kAccount, out_), kSecretFailure) << c.name;
        // There is no item to delete, yet the answer is a failure and not "not found": the folder
        // is judged before the item is looked for.
        EXPECT_EQ(store.Delete(kService, kAccount), kSecretFailure) << c.name;
    }
}

TEST_F(FileSecretStoreTest, RefusesAFolderOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    fs::create_directory(folder_);
    ::chmod(folder_.c_str(), 0700);
    // The mode is correct and root could write there anyway, so the refusal has to come from
    // comparing the owner.
    ASSERT_EQ(::chown(folder_.c_str(), 12345, 12345), 0);
    EXPECT_EQ(store_.Add(kService, kAccount, Bytes("pw"), {}), kSecretFailure);
}

TEST_F(FileSecretStoreTest, NamesLongerThanAFileNameAreRefused) {
    // Two hex digits a byte plus the separator: 127 bytes in all is the most that fits.
    const std::string fits(127 - kService.size(), 'a');
    const std::string too_long(128 - kService.size(), 'a');
    EXPECT_EQ(store_.Add(kService, fits, Bytes("pw"), {}), kSecretSuccess);
    EXPECT_EQ(store_.Add(kService, too_long, Bytes("pw"), {}), kSecretFailure);
    EXPECT_EQ(store_.Read(kService, too_long, out_), kSecretFailure);
    // An empty name tells the caller that no file name fits, and the calls above turn that into a
    // failure.
    EXPECT_EQ(FileSecretStore::ItemFileName(kService, too_long), "");
}

TEST(DefaultSecretStoreTest, UsesTheUsersSecretsFolder) {
    // Has to be in place before the store is used, or the item would land in the real home folder.
    test::ScopedHome home;
    ASSERT_EQ(DefaultSecretStore().Add(kService, kAccount, Bytes("pw"), {}), kSecretSuccess);
    const fs::path folder = home.path() / ".local/share/VorlYN/secrets";
    EXPECT_TRUE(fs::exists(folder / FileSecretStore::ItemFileName(kService, kAccount)));
    EXPECT_EQ(StoreModeOf(folder), 0700u);
    EXPECT_EQ(DefaultSecretStore().Delete(kService, kAccount), kSecretSuccess);
}

TEST(DefaultSecretStoreTest, ScopedReplacementNestsAndRestores) {
    // Remembers the address in use before the scopes, as the last check compares which object is
    // the default and not what it holds.
    SecretStore* const user_store = &DefaultSecretStore();
    MemorySecretStore outer, inner;
    {
        ScopedDefaultSecretStore use_outer(outer);
        EXPECT_EQ(&DefaultSecretStore(), &outer);
        {
            ScopedDefaultSecretStore use_inner(inner);
            EXPECT_EQ(&DefaultSecretStore(), &inner);
        }
        // Ending the inner scope must bring back the store that was active before it, here outer,
        // and not go straight to the user's store.
        EXPECT_EQ(&DefaultSecretStore(), &outer);
    }
    EXPECT_EQ(&DefaultSecretStore(), user_store);
}

TEST(DefaultSecretStoreTest, WithoutAHomeEveryCallFails) {
    if (!test::CanRunWithoutHome()) GTEST_SKIP() << "needs root to become a user without a home folder";
    // In this style the child runs the test program anew up to the statement below, instead of
    // just continuing after a fork, so threads in the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Becoming another user would affect the tests that follow, so it happens in a child process.
    // The child can report only through its exit code: 0 if all four calls failed as they should,
    // otherwise 1.
    EXPECT_EXIT(
        {
            test::BecomeUserWithoutHome();
            std::vector<std::uint8_t> out;
            SecretStore& store = DefaultSecretStore();
            const bool ok = store.Add(kService, kAccount, Bytes("pw"), {}) == kSecretFailure &&
                            store.Read(kService, kAccount, out) == kSecretFailure &&
                            store.Update(kService, kAccount, Bytes("pw")) == kSecretFailure &&
                            store.Delete(kService, kAccount) == kSecretFailure;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MemorySecretStoreTest, BehavesLikeAStoreAndCountsCalls) {
    MemorySecretStore store;
    std::vector<std::uint8_t> out;
    // Only its address matters: the store records the pointer passed to Read, so a test can see
    // which context arrived.
    const int context = 0;
    EXPECT_EQ(store.Read(kService, kAccount, out, &context), kSecretItemNotFound);
    EXPECT_EQ(store.last_read_context(), &context);
    EXPECT_EQ(store.Update(kService, kAccount, Bytes("x")), kSecretItemNotFound);
    ASSERT_EQ(store.Add(kService, kAccount, Bytes("pw"), {"label"}), kSecretSuccess);
    EXPECT_EQ(store.Add(kService, kAccount, Bytes("pw"), {}), kSecretDuplicateItem);
    EXPECT_EQ(store.Label(kService, kAccount), "label");
    ASSERT_EQ(store.Update(kService, kAccount, Bytes("new")), kSecretSuccess);
    EXPECT_EQ(store.Data(kService, kAccount), Bytes("new"));
    EXPECT_TRUE(store.Contains(kService, kAccount));
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(store.Delete(kService, kAccount), kSecretSuccess);
    EXPECT_EQ(store.Delete(kService, kAccount), kSecretItemNotFound);

    // Calls that fail count too: each 2 is one success and one refusal. Looking with Label, Data,
    // Contains and Count leaves the numbers alone, so reads stays at 1.
    const MemorySecretStore::Calls calls = store.calls();
    EXPECT_EQ(calls.reads, 1);
    EXPECT_EQ(calls.adds, 2);
    EXPECT_EQ(calls.updates, 2);
    EXPECT_EQ(calls.deletes, 2);
}

TEST(MemorySecretStoreTest, InjectedFailures) {
    MemorySecretStore store;
    std::vector<std::uint8_t> out;
    // Add returns the given code unchanged and stores nothing, until a later RefuseAdd with
    // kSecretSuccess lifts it.
    store.RefuseAdd(-61);
    EXPECT_EQ(store.Add(kService, kAccount, Bytes("pw"), {}), -61);
    EXPECT_EQ(store.Count(), 0u);
    store.RefuseAdd(kSecretSuccess);
    ASSERT_EQ(store.Add(kService, kAccount, Bytes("pw"), {}), kSecretSuccess);

    // Locking stops all four operations, even Add for a new item. Once unlocked, the data is still
    // "pw", so the refused Update and Delete had no effect.
    store.SetLocked(true);
    EXPECT_EQ(store.Read(kService, kAccount, out), kSecretInteractionNotAllowed);
    EXPECT_EQ(store.Add("other", kAccount, Bytes("pw"), {}), kSecretInteractionNotAllowed);
    EXPECT_EQ(store.Update(kService, kAccount, Bytes("x")), kSecretInteractionNotAllowed);
    EXPECT_EQ(store.Delete(kService, kAccount), kSecretInteractionNotAllowed);
    store.SetLocked(false);
    EXPECT_EQ(store.Data(kService, kAccount), Bytes("pw"));
}

}  // namespace
}  // namespace vorlyn::platform
