/*
 * Tests where the device key comes from and what is derived from it. Most tests give
 * DeviceIdentityManager a temporary home folder, an in-memory secret store and a captured log,
 * then compare the manager's record with what is left in the store, on disk and in the log. A
 * table of cases covers the order of store, legacy file and new key; single tests cover repeated
 * runs, links, providers, explicit paths and failures. The last part needs no fixture: it checks
 * the static functions for the check digit, the display form and parsing. Store, provider and home
 * are process-wide settings, so scoped objects put them in place and take them away again.
 */
#include "net/device_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/logger.h"
#include "platform/testing/memory_secret_store.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/no_home.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using identity::DeviceIdentity;
using identity::DeviceIdentityManager;
using identity::DeviceKey;
using identity::kKeychainAccount;
using identity::kKeychainService;
using platform::MemorySecretStore;
using platform::SecretStatus;
using ::testing::HasSubstr;
using ::testing::Not;

// Printable keys, so a key written raw into the log would be found as text.
template <std::size_t N>
DeviceKey KeyFromText(const char (&text)[N]) {
    // N counts the closing zero byte of the literal, so a 32-character text has N = 33. The copy
    // below leaves that byte out.
    static_assert(N == identity::kDeviceKeySize + 1, "a device key is 32 bytes");
    DeviceKey key{};
    std::copy(text, text + identity::kDeviceKeySize, key.begin());
    return key;
}

// The three keys differ from their first characters on, so a test can tell from the key alone
// which source was used.
const DeviceKey kStoreKey = KeyFromText("store-key-0123456789-abcdefghijk");
const DeviceKey kFileKey = KeyFromText("file-key-ABCDEFGHIJKLMNOPQRSTUVW");
const DeviceKey kProviderKey = KeyFromText("provider-key-0123456789abcdefghi");

std::vector<std::uint8_t> KeyBytes(const DeviceKey& key) { return {key.begin(), key.end()}; }

// The log check looks for both spellings, as a substring search tells 0xAB written "AB" from "ab".
std::string Hex(const DeviceKey& key, bool upper) {
    std::string text;
    for (const std::uint8_t byte : key) text += upper ? fmt::format("{:02X}", byte) : fmt::format("{:02x}", byte);
    return text;
}

// Permissions are set explicitly after the file is closed, because the mode a new file gets from
// the stream depends on the umask.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes, fs::perms mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    fs::permissions(path, mode);
}

// Returns nullopt when nothing has this name and an empty vector for an empty file, so a missing
// file and an emptied one stay distinct. symlink_status looks at the name itself, so a dangling
// link counts as present.
std::optional<std::vector<std::uint8_t>> ReadBytes(const fs::path& path) {
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    const std::string text = test::ReadFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// lstat reports on a link itself and not on its target. The mask removes the file type and keeps
// the permission, set-id and sticky bits; 0 stands for a failed call, which no expected mode here
// equals.
mode_t ModeOf(const fs::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Installs a process identity provider for the test's life.
class ScopedProvider {
public:
    explicit ScopedProvider(identity::ProcessIdentityProvider provider) {
        identity::SetMacProcessIdentityProvider(std::move(provider));
    }
    // Leaves no provider installed rather than bringing back an earlier one, so two of these must
    // not be nested.
    ~ScopedProvider() { identity::SetMacProcessIdentityProvider({}); }
};

// The one failure shape for a key that no source could give, whichever source failed. The first
// check must be an ASSERT, since error() may only be read without a value; it leaves this helper
// only, and the calling test goes on.
void ExpectKeyUnavailable(const DeviceIdentityManager::Result& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, common::ErrorCode::KeyDerivationFailed);
    EXPECT_EQ(result.error().category, common::ErrorCategory::Keychain);
    EXPECT_EQ(result.error().message, "the secret store did not return the device key");
    EXPECT_EQ(result.error().osError, 0u);
}

// Field by field, so that a failure names the part of the record that differs.
void ExpectSameRecord(const DeviceIdentity& actual, const DeviceIdentity& expected) {
    EXPECT_EQ(actual.device_key, expected.device_key);
    EXPECT_EQ(actual.fingerprint, expected.fingerprint);
    EXPECT_EQ(actual.device_id, expected.device_id);
    EXPECT_EQ(actual.formatted_id, expected.formatted_id);
    EXPECT_EQ(actual.fingerprint_text, expected.fingerprint_text);
}

// Gives each test its own home folder, log and secret store. Tests place a key with PutInStore or
// WriteLegacyFile, run a manager, then look at the store and at the folder that holds device.key.
class DeviceIdentityTest : public ::testing::Test {
protected:
    fs::path Folder() const { return *platform::UserFolderPath(platform::UserFolder::AppSupport); }
    fs::path KeyFile() const { return Folder() / "device.key"; }

    void PutInStore(const std::vector<std::uint8_t>& data) {
        ASSERT_EQ(store_.Add(kKeychainService, kKeychainAccount, data, {}), platform::kSecretSuccess);
    }
    std::optional<std::vector<std::uint8_t>> StoreData() const {
        return store_.Data(kKeychainService, kKeychainAccount);
    }
    // Written as 0644, wider than the 0600 the manager uses, so a test can tell from the mode
    // whether the manager has touched the file.
    void WriteLegacyFile(const DeviceKey& key) {
        fs::create_directories(Folder());
        WriteBytes(KeyFile(), KeyBytes(key), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
    }
    // Names in the key folder: temporaries must never be left behind.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        // The folder may never have been created; that counts as empty here, while
        // directory_iterator would throw.
        if (!fs::exists(Folder())) return names;
        for (const auto& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename());
        return names;
    }

    // The order of these members matters. home_ is set up first and removed last, so the others
    // live inside the temporary home. use_store_ refers to store_ and must stand after it, so that
    // the default store is put back before store_ is destroyed.
    test::ScopedHome home_;
    test::LogCapture log_;
    MemorySecretStore store_;
    platform::ScopedDefaultSecretStore use_store_{store_};
};

// ---------------------------------------------------------------------------------------------
// Store order, migration and fallbacks.

enum class Uses { StoreKey, FileKey, NewKey, Nothing };
// Unchanged compares with the bytes put in beforehand, even damaged ones; HoldsUsedKey compares
// with the key the manager ended up using.
enum class StoreAfter { Empty, Unchanged, HoldsUsedKey };

// One row of the table: the state before the run, how the run is started, and the state expected
// after it. The defaults describe a failed run that leaves nothing behind, so a row names only
// what differs. An empty log_line skips that check; absent_line is checked in each row, by default
// to show that no disagreement between file and store was reported.
struct StoreCase {
    const char* name;
    std::optional<std::vector<std::uint8_t>> in_store = std::nullopt;
    std::optional<DeviceKey> in_file = std::nullopt;
    bool locked = false;
    SecretStatus refuse_add = platform::kSecretSuccess;
    bool existing_only = false;
    Uses uses = Uses::Nothing;
    StoreAfter store_after = StoreAfter::Empty;
    bool file_after = false;
    mode_t file_mode = 0600;
    const char* log_line = "";
    const char* absent_line = "disagreed";
};

// GoogleTest finds this by argument type, so it must stay in the namespace of StoreCase. Failures
// then show the row's name and not its raw bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class DeviceIdentityStoreTest : public DeviceIdentityTest, public ::testing::WithParamInterface<StoreCase> {};

// Sets up the row's store and file, runs one manager, then checks the result, the store, the
// folder and the log in turn. The manager stays alive throughout because used refers into its
// record.
TEST_P(DeviceIdentityStoreTest, FindsMovesOrCreatesTheKey) {
    const StoreCase& c = GetParam();
    if (c.in_store) PutInStore(*c.in_store);
    if (c.in_file) WriteLegacyFile(*c.in_file);
    // Locking and refusing come after the setup above, as PutInStore asserts that its own Add
    // succeeds.
    store_.SetLocked(c.locked);
    store_.RefuseAdd(c.refuse_add);

    DeviceIdentityManager manager;
    const auto result =
        c.existing_only ? manager.InitializeExistingWithAuthenticationContext(nullptr, L"") : manager.Initialize(L"");
    store_.SetLocked(false);

    const DeviceKey& used = manager.GetIdentity().device_key;
    if (c.uses == Uses::Nothing) {
        ExpectKeyUnavailable(result);
        // A failed first run must leave the manager as it was built, with id 0.
        EXPECT_FALSE(manager.IsInitialized());
        EXPECT_EQ(manager.GetIdentity().device_id, 0u);
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().ToString();
        EXPECT_TRUE(manager.IsInitialized());
        EXPECT_TRUE(DeviceIdentityManager::ValidateChecksum(manager.GetIdentity().device_id));
        if (c.uses == Uses::StoreKey) {
            EXPECT_EQ(KeyBytes(used), *c.in_store);
        }
        if (c.uses == Uses::FileKey) {
            EXPECT_EQ(used, *c.in_file);
        }
        if (c.uses == Uses::NewKey) {
            // A new key cannot be predicted, so the test can only say what it is not: neither all
            // zero nor one of the two known keys.
            EXPECT_NE(used, DeviceKey{});
            EXPECT_NE(used, kStoreKey);
            EXPECT_NE(used, kFileKey);
        }
    }

    switch (c.store_after) {
        case StoreAfter::Empty: EXPECT_EQ(store_.Count(), 0u); break;
        case StoreAfter::Unchanged: EXPECT_EQ(StoreData(), c.in_store); break;
        case StoreAfter::HoldsUsedKey:
            // Compares the store with the manager's record, so a new key that was used but not the
            // one stored would be caught.
            EXPECT_EQ(StoreData(), KeyBytes(used));
            EXPECT_EQ(store_.Label(kKeychainService, kKeychainAccount), identity::kKeychainLabel);
            break;
    }

    if (c.file_after) {
        EXPECT_EQ(ReadBytes(KeyFile()), KeyBytes(used));
        // 0600 shows that the manager wrote or tightened the file. The locked-store row expects
        // 0644 instead, which shows that a read-only fallback leaves the legacy file as it was.
        EXPECT_EQ(ModeOf(KeyFile()), c.file_mode);
        // A written key had its temporary in the private secrets folder; nothing may be left there.
        std::vector<std::string> entries = FolderEntries();
        if (fs::exists(Folder() / "secrets")) {
            EXPECT_TRUE(fs::is_empty(Folder() / "secrets"));
            std::erase(entries, "secrets");
        }
        EXPECT_EQ(entries, std::vector<std::string>{"device.key"});
    } else {
        EXPECT_TRUE(FolderEntries().empty()) << "left behind: " << ::testing::PrintToString(FolderEntries());
    }

    const std::string log = log_.Text();
    if (*c.log_line != '\0') {
        EXPECT_THAT(log, HasSubstr(c.log_line));
    }
    EXPECT_THAT(log, Not(HasSubstr(c.absent_line)));
    // No key may reach the log as raw text or as hex in either case. Both fixed keys are looked
    // for in each row, even when the run did not use them: a losing file key must not be logged
    // either. The used key is added only after success, since a failed run has none.
    std::vector<DeviceKey> secrets{kStoreKey, kFileKey};
    if (c.uses != Uses::Nothing) secrets.push_back(used);
    for (const DeviceKey& key : secrets) {
        EXPECT_THAT(log, Not(HasSubstr(std::string(key.begin(), key.end()))));
        EXPECT_THAT(log, Not(HasSubstr(Hex(key, false))));
        EXPECT_THAT(log, Not(HasSubstr(Hex(key, true))));
    }
}

// The status a refused Add returns; the log lines below show it as -25291.
constexpr SecretStatus kRefused = platform::kSecretFailure;

// The rows show the order of sources: a stored key wins over a file, a file wins over a new key,
// and a new key is made only when the store answers that it has none. A store that is locked or
// holds a damaged item, here 31 bytes where 32 are needed, must not lead to a new key, as that
// would change the device's identity. Row names become test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdentityStoreTest,
    ::testing::Values(
        StoreCase{.name = "FirstRunCreatesOneKeyInTheStoreAndNoFile",
                  .uses = Uses::NewKey,
                  .store_after = StoreAfter::HoldsUsedKey,
                  .log_line = "DeviceIdentity: generated a new device key and stored it."},
        StoreCase{.name = "LegacyFileAloneMovesIntoTheStore",
                  .in_file = kFileKey,
                  .uses = Uses::FileKey,
                  .store_after = StoreAfter::HoldsUsedKey,
                  .log_line = "DeviceIdentity: device key moved from device.key into the secret store."},
        StoreCase{.name = "MatchingFileIsRemovedQuietly",
                  .in_store = KeyBytes(kStoreKey),
                  .in_file = kStoreKey,
                  .uses = Uses::StoreKey,
                  .store_after = StoreAfter::Unchanged},
        StoreCase{.name = "DisagreeingFileLosesToTheStore",
                  .in_store = KeyBytes(kStoreKey),
                  .in_file = kFileKey,
                  .uses = Uses::StoreKey,
                  .store_after = StoreAfter::Unchanged,
                  .log_line = "DeviceIdentity: a device.key file disagreed with the secret store; the stored key is "
                              "kept and the file removed.",
                  .absent_line = "moved from device.key"},
        StoreCase{.name = "RefusedAddFallsBackToAnOwnerOnlyFile",
                  .refuse_add = kRefused,
                  .uses = Uses::NewKey,
                  .file_after = true,
                  .log_line = "DeviceIdentity: the secret store would not store the device key (-25291); using an "
                              "owner-only device.key file."},
        StoreCase{.name = "RefusedMoveKeepsTheFileOwnerOnly",
                  .in_file = kFileKey,
                  .refuse_add = kRefused,
                  .uses = Uses::FileKey,
                  .file_after = true,
                  .log_line = "DeviceIdentity: could not move the device key into the secret store (-25291); still "
                              "using device.key."},
        StoreCase{.name = "LockedStoreWithoutFileFailsAndCreatesNothing",
                  .locked = true,
                  .log_line = "DeviceIdentity: the secret store did not return the device key (-25308).",
                  .absent_line = "generated"},
        StoreCase{.name = "LockedStoreFallsBackToTheFileWithoutWriting",
                  .in_file = kFileKey,
                  .locked = true,
                  .uses = Uses::FileKey,
                  .file_after = true,
                  .file_mode = 0644,
                  .log_line = "DeviceIdentity: the secret store did not return the device key (-25308)."},
        StoreCase{.name = "DamagedStoreItemWithoutFileFails",
                  .in_store = std::vector<std::uint8_t>(31, 0x41),
                  .uses = Uses::Nothing,
                  .store_after = StoreAfter::Unchanged,
                  .log_line = "DeviceIdentity: the secret store did not return the device key (-26275).",
                  .absent_line = "generated"},
        StoreCase{.name = "ExistingOnlyWithoutAnyKeyFailsAndCreatesNothing",
                  .existing_only = true,
                  .absent_line = "generated"},
        StoreCase{.name = "ExistingOnlyFindsTheStoreKey",
                  .in_store = KeyBytes(kStoreKey),
                  .existing_only = true,
                  .uses = Uses::StoreKey,
                  .store_after = StoreAfter::Unchanged},
        StoreCase{.name = "ExistingOnlyStillMovesTheLegacyFile",
                  .in_file = kFileKey,
                  .existing_only = true,
                  .uses = Uses::FileKey,
                  .store_after = StoreAfter::HoldsUsedKey,
                  .log_line = "DeviceIdentity: device key moved from device.key into the secret store."}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

// The second manager shares nothing with the first but the store, so it stands for a later start
// of the program. One Add over both runs shows that the second only read the key.
TEST_F(DeviceIdentityTest, SecondRunFindsTheSameKeyAndIdentity) {
    DeviceIdentityManager first;
    ASSERT_TRUE(first.Initialize(L"").has_value());
    DeviceIdentityManager second;
    ASSERT_TRUE(second.Initialize(L"").has_value());

    ExpectSameRecord(second.GetIdentity(), first.GetIdentity());
    EXPECT_EQ(store_.calls().adds, 1);
    EXPECT_EQ(store_.Count(), 1u);
    EXPECT_TRUE(FolderEntries().empty());
}

// Three runs with one identity: the first falls back to a file, the second tries to move it and is
// refused, the third succeeds. At each step at least one of store and file must hold the key, or
// the identity would be lost.
TEST_F(DeviceIdentityTest, RefusedStoreKeepsTheFileUntilTheMoveSucceeds) {
    store_.RefuseAdd(kRefused);
    DeviceIdentityManager first;
    ASSERT_TRUE(first.Initialize(L"").has_value());
    // A copy, so that the later managers are compared with fixed values.
    const DeviceIdentity created = first.GetIdentity();
    ASSERT_EQ(ReadBytes(KeyFile()), KeyBytes(created.device_key));

    DeviceIdentityManager still_refused;
    ASSERT_TRUE(still_refused.Initialize(L"").has_value());
    ExpectSameRecord(still_refused.GetIdentity(), created);
    EXPECT_EQ(ReadBytes(KeyFile()), KeyBytes(created.device_key));
    // Refused calls count too: one Add from the first run and one from the second.
    EXPECT_EQ(store_.calls().adds, 2) << "the second run tries the move again";

    store_.RefuseAdd(platform::kSecretSuccess);
    DeviceIdentityManager accepted;
    ASSERT_TRUE(accepted.Initialize(L"").has_value());
    ExpectSameRecord(accepted.GetIdentity(), created);
    EXPECT_EQ(StoreData(), KeyBytes(created.device_key));
    // symlink_status makes sure that nothing at all is left under the name, not even a dangling
    // link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(KeyFile())));
}

TEST_F(DeviceIdentityTest, DestroyedFileIsZeroedBeforeItIsUnlinked) {
    // A second link to the file shows what was left in its blocks.
    for (const bool store_disagrees : {false, true}) {
        SCOPED_TRACE(store_disagrees ? "store disagrees" : "moved into the store");
        // The first pass ends with the file's key in the store, which would otherwise decide the
        // second pass.
        store_.Delete(kKeychainService, kKeychainAccount);
        if (store_disagrees) PutInStore(KeyBytes(kStoreKey));
        WriteLegacyFile(kFileKey);
        const fs::path witness = home_.path() / "witness";
        // The link from the first pass has to go, because create_hard_link fails when the name
        // exists.
        fs::remove(witness);
        fs::create_hard_link(KeyFile(), witness);

        DeviceIdentityManager manager;
        ASSERT_TRUE(manager.Initialize(L"").has_value());

        EXPECT_FALSE(fs::exists(fs::symlink_status(KeyFile())));
        // Both names share one inode. Had the manager only unlinked device.key, the witness would
        // still hold the 32 key bytes; had it replaced the file, the old content would show here
        // as well.
        EXPECT_EQ(ReadBytes(witness), std::vector<std::uint8_t>(identity::kDeviceKeySize, 0));
    }
}

// The link points to a file with a perfectly usable key, so following it would succeed and show up
// as kFileKey. Both ways of keeping the new key are tried, as the second has to write at the very
// name the link occupies.
TEST_F(DeviceIdentityTest, SymlinkAtTheKeyFileIsNeverFollowed) {
    const fs::path victim = home_.path() / "victim";
    for (const bool refuse_add : {false, true}) {
        SCOPED_TRACE(refuse_add ? "store refuses, file written" : "store accepts");
        // Without this the key stored by the first pass would be found, and no file would be
        // written in the second.
        store_.Delete(kKeychainService, kKeychainAccount);
        store_.RefuseAdd(refuse_add ? kRefused : platform::kSecretSuccess);
        WriteBytes(victim, KeyBytes(kFileKey), fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(Folder());
        // Clears whatever the earlier pass left under the name, since create_symlink fails if it
        // exists; removing an absent name is no error.
        fs::remove(KeyFile());
        fs::create_symlink(victim, KeyFile());

        DeviceIdentityManager manager;
        ASSERT_TRUE(manager.Initialize(L"").has_value());

        EXPECT_NE(manager.GetIdentity().device_key, kFileKey) << "the link's target is not a key file";
        EXPECT_EQ(ReadBytes(victim), KeyBytes(kFileKey)) << "the link's target is left alone";
        if (refuse_add) {
            EXPECT_FALSE(fs::is_symlink(KeyFile())) << "the link itself is replaced by the new file";
            // Reading through the name gives the new key while the victim keeps its own, so the
            // new bytes went into a separate file.
            EXPECT_EQ(ReadBytes(KeyFile()), KeyBytes(manager.GetIdentity().device_key));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Provider, explicit key path, authentication context.

TEST_F(DeviceIdentityTest, InstalledProviderIsTheOnlySource) {
    PutInStore(KeyBytes(kStoreKey));
    WriteLegacyFile(kFileKey);
    // PutInStore has already called the store, so the test compares with this count and not with
    // zero.
    const int calls_before = store_.calls().Total();

    // Store and file both hold a good key. A provider that refuses must still end in failure, with
    // no fall back to either of them.
    for (const bool provider_has_key : {true, false}) {
        SCOPED_TRACE(provider_has_key ? "provider answers" : "provider refuses");
        int asked = 0;
        ScopedProvider provider([&](DeviceKey& key) {
            ++asked;
            if (provider_has_key) key = kProviderKey;
            return provider_has_key;
        });

        DeviceIdentityManager manager;
        const auto result = manager.Initialize(L"");
        // Exactly one question per Initialize, with no second try after a refusal.
        EXPECT_EQ(asked, 1);
        if (provider_has_key) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(manager.GetIdentity().device_key, kProviderKey);
        } else {
            ExpectKeyUnavailable(result);
            EXPECT_FALSE(manager.IsInitialized());
        }
        EXPECT_EQ(store_.calls().Total(), calls_before) << "the store is not asked";
        EXPECT_EQ(ReadBytes(KeyFile()), KeyBytes(kFileKey)) << "the file is not touched";
    }
}

TEST_F(DeviceIdentityTest, ExplicitKeyPathIsTheOnlyStore) {
    const fs::path path = home_.path() / "explicit.key";
    // Widens byte by byte, which is right for ASCII paths only; the temporary home is expected to
    // have one.
    const std::wstring wide_path(path.native().begin(), path.native().end());
    // Throws when asked, so a manager that consulted the provider for an explicit path would break
    // the test at once.
    ScopedProvider provider([](DeviceKey&) -> bool { throw std::logic_error("the provider serves the default path"); });

    DeviceIdentityManager existing_only;
    // Existing-only on a missing file has to fail without creating it, or the next step would
    // reread this key and not make its own.
    ExpectKeyUnavailable(existing_only.InitializeExistingWithAuthenticationContext(nullptr, wide_path));
    EXPECT_FALSE(fs::exists(path));

    DeviceIdentityManager created;
    ASSERT_TRUE(created.Initialize(wide_path).has_value());
    EXPECT_EQ(ReadBytes(path), KeyBytes(created.GetIdentity().device_key));
    EXPECT_EQ(ModeOf(path), 0600u);

    DeviceIdentityManager reread;
    ASSERT_TRUE(reread.InitializeExistingWithAuthenticationContext(nullptr, wide_path).has_value());
    ExpectSameRecord(reread.GetIdentity(), created.GetIdentity());

    // A longer file is a key file too: only its first 32 bytes count.
    std::vector<std::uint8_t> longer = KeyBytes(kFileKey);
    // resize keeps the 32 key bytes and adds 68 bytes of 0x5A, so a key taken from any other place
    // in the file would differ.
    longer.resize(100, 0x5A);
    WriteBytes(path, longer, fs::perms::owner_read | fs::perms::owner_write);
    DeviceIdentityManager from_longer;
    ASSERT_TRUE(from_longer.Initialize(wide_path).has_value());
    EXPECT_EQ(from_longer.GetIdentity().device_key, kFileKey);

    // Counts the calls of all four managers: an explicit path leaves both the secret store and the
    // default folder alone.
    EXPECT_EQ(store_.calls().Total(), 0);
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(DeviceIdentityTest, NonAsciiKeyPathIsRefused) {
    // U+012F would become '/' if only its low byte were kept.
    const std::wstring path = (home_.path() / "dir").wstring() + L"\u012Fdevice.key";
    // Cut to its low byte 0x2F, the character would turn the name into dir/device.key, a file in
    // another folder. The path must be refused as a whole and not converted with loss.
    DeviceIdentityManager manager;
    const auto result = manager.Initialize(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, common::ErrorCode::InvalidInput);
    EXPECT_FALSE(manager.IsInitialized());
    EXPECT_EQ(store_.calls().Total(), 0);
}

TEST_F(DeviceIdentityTest, AuthenticationContextReachesEveryStoreReadOfTheCall) {
    // Only the address matters: the store notes which pointer a read was given, and the tests
    // compare that.
    const int context = 0;
    WriteLegacyFile(kFileKey);  // the move reads the item back: the last read must carry it too
    DeviceIdentityManager moved;
    ASSERT_TRUE(moved.InitializeWithAuthenticationContext(&context).has_value());
    // The first read finds the store empty; the second reads back the item that was just moved in.
    EXPECT_EQ(store_.calls().reads, 2);
    EXPECT_EQ(store_.last_read_context(), &context);

    DeviceIdentityManager existing;
    ASSERT_TRUE(existing.InitializeExistingWithAuthenticationContext(&context, L"").has_value());
    EXPECT_EQ(store_.last_read_context(), &context);

    DeviceIdentityManager plain;
    ASSERT_TRUE(plain.Initialize(L"").has_value());
    // Uses the same store after two calls with a context, so a pointer kept beyond its call would
    // show up here and could by then be dangling.
    EXPECT_EQ(store_.last_read_context(), nullptr) << "the context ends with its call";
}

// The call sets existing-only and a context for its own duration. Both have to be undone when an
// exception leaves it, not just on a normal return.
TEST_F(DeviceIdentityTest, SettingsAreRestoredWhenAnExceptionPasses) {
    const int context = 0;
    {
        // The inner block ends before the second run, which removes the throwing provider;
        // otherwise the next Initialize would throw as well.
        ScopedProvider provider([](DeviceKey&) -> bool { throw std::runtime_error("provider failed"); });
        DeviceIdentityManager manager;
        EXPECT_THROW((void)manager.InitializeExistingWithAuthenticationContext(&context, L""), std::runtime_error);
    }
    DeviceIdentityManager manager;
    // Store and folder are empty, so this succeeds only if a new key may be created. A left-over
    // existing-only setting would make it fail.
    ASSERT_TRUE(manager.Initialize(L"").has_value()) << "existing-only must not outlive its call";
    EXPECT_EQ(store_.last_read_context(), nullptr);
    EXPECT_EQ(store_.Count(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Derivation and the record.

struct KnownKeyCase {
    const char* name;
    DeviceKey key;
    const char* fingerprint_hex;  // SHA-256 of the key, as published
    // The first four bytes are read lowest first: 66 68 7A AD gives 0xAD7A6866. Both vectors fit a
    // base of v mod 90000000 plus 10000000: 2910480486 leaves 30480486, so the base is 40480486.
    // The check digit 6 is appended to give 404804866. A base made this way has eight digits, so
    // the id has nine.
    std::uint32_t device_id;      // worked by hand from the fingerprint's first four bytes
    const char* formatted_id;
    // The first 16 of the 32 fingerprint bytes, in upper-case hex with colons between them.
    const char* fingerprint_text;
};

void PrintTo(const KnownKeyCase& c, std::ostream* os) { *os << c.name; }

class DeviceIdentityKnownKeyTest : public DeviceIdentityTest, public ::testing::WithParamInterface<KnownKeyCase> {};

// The provider hands in a fixed key, so the whole derivation can be compared with known values and
// neither store nor file plays a part.
TEST_P(DeviceIdentityKnownKeyTest, DerivesTheKnownIdentity) {
    const KnownKeyCase& c = GetParam();
    ScopedProvider provider([&](DeviceKey& key) {
        key = c.key;
        return true;
    });
    DeviceIdentityManager manager;
    ASSERT_TRUE(manager.Initialize(L"").has_value());

    const DeviceIdentity& id = manager.GetIdentity();
    std::string fingerprint_hex;
    for (const std::uint8_t byte : id.fingerprint) fingerprint_hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(fingerprint_hex, c.fingerprint_hex);
    EXPECT_EQ(id.device_key, c.key);
    EXPECT_EQ(id.device_id, c.device_id);
    EXPECT_EQ(manager.GetFormattedId(), c.formatted_id);
    EXPECT_EQ(manager.GetFingerprint(), c.fingerprint_text);
    // Id and fingerprint are meant to be logged, unlike the key itself.
    EXPECT_THAT(log_.Text(), HasSubstr(fmt::format("DeviceIdentity initialized (Device ID: {}, Fingerprint: {})",
                                                   c.formatted_id, c.fingerprint_text)));
}

// Bytes 0 to 31 all differ, so a swapped or skipped byte changes the hash, which an all-zero key
// would not reveal.
DeviceKey CountingKey() {
    DeviceKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

// 32 zero bytes: v = 0xAD7A6866 = 2910480486, base 40480486, check digit 6.
// Bytes 00..1F: v = 0x29CD0D63 = 701304163, base 81304163, check digit 9.
INSTANTIATE_TEST_SUITE_P(
    Vectors, DeviceIdentityKnownKeyTest,
    ::testing::Values(
        KnownKeyCase{"ZeroKey", DeviceKey{}, "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925",
                     404804866, "404 804 866", "66:68:7A:AD:F8:62:BD:77:6C:8F:C1:8B:8E:9F:8E:20"},
        KnownKeyCase{"CountingKey", CountingKey(), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd",
                     813041639, "813 041 639", "63:0D:CD:29:66:C4:33:66:91:12:54:48:BB:B2:5B:4F"}),
    [](const ::testing::TestParamInfo<KnownKeyCase>& info) { return info.param.name; });

// A manager that already works must survive a later failed Initialize: the new key may replace the
// record only once it is complete. Two ways to fail are tried, a provider that gives up and a
// locked store.
TEST_F(DeviceIdentityTest, FailedInitializeLeavesTheEarlierRecordUntouched) {
    PutInStore(KeyBytes(kStoreKey));
    DeviceIdentityManager manager;
    ASSERT_TRUE(manager.Initialize(L"").has_value());
    const DeviceIdentity before = manager.GetIdentity();

    {
        // The provider writes part of a key before it gives up.
        ScopedProvider provider([](DeviceKey& key) {
            // If the manager let the provider write straight into its record, these bytes would
            // show up in the comparison below.
            key.fill(0xEE);
            return false;
        });
        ExpectKeyUnavailable(manager.Initialize(L""));
        ExpectSameRecord(manager.GetIdentity(), before);
        EXPECT_TRUE(manager.IsInitialized());
    }
    // The provider is gone by now, so the manager turns to the store again; locked and with no
    // file to fall back on, it fails.
    store_.SetLocked(true);
    ExpectKeyUnavailable(manager.Initialize(L""));
    ExpectSameRecord(manager.GetIdentity(), before);
    EXPECT_TRUE(manager.IsInitialized());
}

// Reset has to clear the whole record, key included, and not just the initialized flag; a
// default-built DeviceIdentity is the measure.
TEST_F(DeviceIdentityTest, ResetReturnsToTheFreshState) {
    auto manager = identity::CreateDeviceIdentityManager();
    ExpectSameRecord(manager->GetIdentity(), DeviceIdentity{});
    EXPECT_FALSE(manager->IsInitialized());

    ASSERT_TRUE(manager->Initialize(L"").has_value());
    manager->Reset();
    ExpectSameRecord(manager->GetIdentity(), DeviceIdentity{});
    EXPECT_FALSE(manager->IsInitialized());
}

// Runs in a child process, so the change of user does not reach the other tests. The exit code
// carries the outcome: 0 only if Initialize first fails with KeyDerivationFailed, no folder
// appears under /tmp that was not there before, and the same manager then succeeds with a memory
// store holding one item.
TEST(DeviceIdentityWithoutHomeTest, FailsUnlessAStoreServesAndNeverUsesASharedFolder) {
    if (!test::CanRunWithoutHome()) GTEST_SKIP() << "needs root to become a user without a home folder";
    // In this style GoogleTest starts the test program afresh for the child instead of going on
    // from a bare fork, which matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            common::Logger::Shutdown();  // silent from here: the new user could not open a log file
            const bool shared_existed = fs::exists("/tmp/VorlYN");
            test::BecomeUserWithoutHome();
            DeviceIdentityManager manager;
            const auto unserved = manager.Initialize(L"");
            bool ok = !unserved && unserved.error().code == common::ErrorCode::KeyDerivationFailed;
            ok = ok && (shared_existed || !fs::exists("/tmp/VorlYN"));

            MemorySecretStore store;
            platform::ScopedDefaultSecretStore use_store(store);
            ok = ok && manager.Initialize(L"").has_value() && store.Count() == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Check digit, display form and parsing.

TEST(DeviceIdCheckDigitTest, GenerateLuhnChecksum) {
    struct Case {
        std::uint32_t number, digit;
    };
    // Luhn with doubling from the last digit of the number, since the check digit is still to be
    // appended. For 12345678 the digits from the right give 7, 7, 3, 5, 8, 3, 4 and 1, where 8
    // doubled is 16 and counts as 7. The sum is 38, so the digit is 2. A sum of 0 has to give 0
    // and not 10.
    for (const Case c : {Case{0, 0}, Case{10000000, 9}, Case{12345678, 2}, Case{99999999, 8}, Case{40480486, 6},
                         Case{81304163, 9}}) {
        EXPECT_EQ(DeviceIdentityManager::GenerateLuhnChecksum(c.number), c.digit) << c.number;
    }
}

TEST(DeviceIdCheckDigitTest, ValidateChecksum) {
    struct Case {
        std::uint32_t id;
        bool valid;
    };
    // 100000009 and 999999998 are the ends of the valid range, made from the bases 10000000 and
    // 99999999. Id 0 would pass the Luhn sum alone, so its refusal shows that the nine-digit range
    // is checked too. The last value is the largest the type can hold.
    for (const Case c : {Case{100000009, true}, Case{123456782, true}, Case{999999998, true}, Case{123456783, false},
                         Case{100000000, false}, Case{99999999, false}, Case{12345678, false}, Case{0, false},
                         Case{1000000009, false}, Case{4294967295u, false}}) {
        EXPECT_EQ(DeviceIdentityManager::ValidateChecksum(c.id), c.valid) << c.id;
    }
}

TEST(DeviceIdFormatTest, FormatDeviceId) {
    struct Case {
        std::uint32_t id;
        const char* text;
    };
    // Pads with zeros to nine digits and groups them by three. No check digit is looked at: 12345
    // is not a valid id and is still formatted.
    for (const Case c : {Case{100000009, "100 000 009"}, Case{123456782, "123 456 782"}, Case{999999998, "999 999 998"},
                         Case{12345, "000 012 345"}, Case{0, "000 000 000"}}) {
        EXPECT_EQ(DeviceIdentityManager::FormatDeviceId(c.id), c.text) << c.id;
    }
}

// error is compared only when id is empty; the rows that succeed leave it blank.
struct ParseCase {
    std::string text;
    std::optional<std::uint32_t> id;
    const char* error;
};

// Cuts the text to 40 characters, because one row holds 4096 of them.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text.substr(0, 40) << '"'; }

class DeviceIdParseTest : public ::testing::TestWithParam<ParseCase> {};

// Characters that are not ASCII digits are skipped wherever they stand, so "ID: 100 000 009."
// gives 100000009. The digits are counted first and the check digit is judged after that, which is
// why the two messages differ.
TEST_P(DeviceIdParseTest, ParseDeviceId) {
    const ParseCase& c = GetParam();
    const auto result = DeviceIdentityManager::ParseDeviceId(c.text);
    if (c.id) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, *c.id);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().code, common::ErrorCode::InvalidInput);
        EXPECT_EQ(result.error().category, common::ErrorCategory::Security);
        EXPECT_EQ(result.error().message, c.error);
    }
}

constexpr const char* kNotNineDigits = "Device ID must contain exactly 9 digits";
constexpr const char* kBadCheckDigit = "Invalid Device ID Luhn checksum";

// "012345678" has nine digits and so gets as far as the check digit, where 01234567 calls for 4
// and not 8. Ten digits are refused and not cut to nine. The run of 4096 nines must end as a wrong
// count and never as a number that has wrapped around.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceIdParseTest,
    ::testing::Values(ParseCase{"123 456 782", 123456782u, ""}, ParseCase{"123456782", 123456782u, ""},
                      ParseCase{"123-456-782", 123456782u, ""}, ParseCase{"ID: 100 000 009.", 100000009u, ""},
                      ParseCase{"123 456 783", std::nullopt, kBadCheckDigit},
                      ParseCase{"012345678", std::nullopt, kBadCheckDigit},
                      ParseCase{"12345678", std::nullopt, kNotNineDigits},
                      ParseCase{"1234567890", std::nullopt, kNotNineDigits},
                      ParseCase{"", std::nullopt, kNotNineDigits},
                      ParseCase{std::string(4096, '9'), std::nullopt, kNotNineDigits},
                      // Full-width digits are not ASCII digits: nothing remains.
                      ParseCase{"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", std::nullopt, kNotNineDigits}));

// Both calls hand back the bytes they were given, whatever their names suggest. The data begins
// with 0x00, so a copy that stopped at a zero byte would show.
TEST(DeviceIdentityDataProtectionTest, ProtectAndUnprotectReturnUnchangedCopies) {
    const std::vector<std::uint8_t> data{0x00, 0x01, 0xFE, 0xFF};
    EXPECT_EQ(DeviceIdentityManager::ProtectWithDpapi(data), data);
    EXPECT_EQ(DeviceIdentityManager::UnprotectWithDpapi(data), data);
    EXPECT_EQ(DeviceIdentityManager::ProtectWithDpapi({}), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace vorlyn
