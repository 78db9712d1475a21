// The setup window's view of the per-user installation over a private home, as an ordinary user: whether an
// earlier identity exists, and the machine record the first save migrates.

#include "app/setup_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/device_identity.h"
#include "platform/file_secret_store.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "setup/window/setup_state.h"
#include "tests/managed/managed_host_fixture.h"

namespace vorlyn::app {
namespace {

namespace fs = std::filesystem;

std::string Repeated(char byte, std::size_t count) { return std::string(count, byte); }

// auth.dat: "AUTH", u32le salt length, u32le verifier length, salt, verifier.
std::string AuthFile(std::uint32_t saltLength = 32, std::string_view tag = "AUTH") {
    // The saltLength argument changes only the length field in the header; the salt itself stays
    // 32 bytes. AuthFile(31) therefore still gives 76 bytes (4 + 4 + 4 + 32 + 32), with a header
    // that disagrees with them.
    std::string bytes(tag);
    for (const std::uint32_t length : {saltLength, 32u}) {
        // Low byte first, whatever the host's byte order: 32 becomes 20 00 00 00 in hexadecimal.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    // Salt and verifier hold different bytes, so a swap of the two would show in the assertions.
    return bytes + Repeated('\x11', 32) + Repeated('\x22', 32);
}

// The helpers are public because the case tables call them through a SetupHooksTest reference from
// inside a class derived from this one, where C++ refuses protected access through the base type.
class SetupHooksTest : public managedhost::testing::ManagedHostTest {
protected:
    // The machine's folder is readable by every user, as the service's unit makes it.
    void SetUp() override {
        ManagedHostTest::SetUp();
        AsMachineOwner([] {
            const fs::path folder = platform::MachineFolderPath(platform::MachineFolder::AppSupport);
            fs::create_directories(folder);
            // Climbs from the folder up to and including the machine root, since the stop is the
            // root's parent. An ordinary user needs search permission on each of these directories
            // to reach what lies below. The folder must be under the root, or the walk would not
            // end.
            for (fs::path at = folder; at != platform::MachineRoot().parent_path(); at = at.parent_path()) {
                fs::permissions(at, fs::perms(0755), fs::perm_options::replace);
            }
        });
    }

public:
    // As root for a moment when the test started as root; the machine root is the caller's otherwise.
    void AsMachineOwner(const std::function<void()>& body) {
        if (wasRoot_) {
            AsRoot(body);
        } else {
            body();
        }
    }

    fs::path UserFolder() const { return *platform::UserFolderPath(platform::UserFolder::AppSupport); }

    void Write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0600)) {
        fs::create_directories(path.parent_path());
        // The temporary stream is destroyed at the semicolon, so the bytes are flushed and the
        // file closed before its mode changes.
        std::ofstream(path, std::ios::binary) << bytes;
        // Replacing the mode makes it exact whatever the umask, which the 0640 case depends on.
        fs::permissions(path, mode, fs::perm_options::replace);
    }

    // An earlier per-user installation's device key in device.key.
    void WriteDeviceKey() { Write(UserFolder() / "device.key", Repeated('\x5A', 32)); }
};

// Three answers are told apart: no trace of an installation, a device key that can be found in
// either place, and traces that suggest an identity although no key can be read.
TEST_F(SetupHooksTest, IdentityPresenceFollowsWhatTheUserHas) {
    struct Case {
        const char* what;
        std::function<void(SetupHooksTest&)> make;
        int presence;
    };
    const std::vector<Case> cases = {
        {"nothing", [](SetupHooksTest&) {}, setupwindow::kNoUserIdentity},
        {"device.key", [](SetupHooksTest& t) { t.WriteDeviceKey(); }, setupwindow::kUserIdentity},
        {"key in the secret store",
         [](SetupHooksTest&) {
             platform::FileSecretStore store;
             const std::vector<std::uint8_t> key(32, 0x5A);
             // A failed ASSERT returns only from this lambda, so the loop still goes on to compare
             // the presence for this row.
             ASSERT_EQ(store.Add(identity::kKeychainService, identity::kKeychainAccount, key, {}),
                       platform::kSecretSuccess);
         },
         setupwindow::kUserIdentity},
        {"only a password file", [](SetupHooksTest& t) { t.Write(t.UserFolder() / "auth.dat", AuthFile()); },
         setupwindow::kUserIdentityUnreadable},
        {"only history", [](SetupHooksTest& t) { t.Write(t.UserFolder() / "history.dat", "x"); },
         setupwindow::kUserIdentityUnreadable},
        {"the machine's migration marker",
         [](SetupHooksTest& t) {
             // Mode 0600 does not hide the marker from an ordinary user: seeing that a file exists
             // takes only search permission on its folders, which SetUp grants.
             t.AsMachineOwner([&t] {
                 t.Write(platform::MachineFolderPath(platform::MachineFolder::AppSupport) / "migration-required", "");
             });
         },
         setupwindow::kUserIdentityUnreadable},
        {"an unreadable secret store",
         [](SetupHooksTest& t) { t.Write(t.UserFolder() / "secrets", "not a folder"); },
         setupwindow::kUserIdentityUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh home, or the files of the row before would decide its answer. The
        // first TearDown pairs with the SetUp that GoogleTest already ran, and the last SetUp is
        // left for GoogleTest to tear down.
        TearDown();
        SetUp();
        c.make(*this);
        EXPECT_EQ(UserIdentityPresence(), c.presence);
    }
}

TEST_F(SetupHooksTest, MigrationRecordCarriesTheUserInstallation) {
    WriteDeviceKey();
    Write(UserFolder() / "auth.dat", AuthFile());
    platform::Preferences& preferences = platform::Preferences::Standard();
    // The accepted version equals machine::kTerms, so the record carries it; the next test stores
    // another version and gets an empty string.
    ASSERT_TRUE(preferences.SetString("AcceptedTermsVersion", machine::kTerms));
    ASSERT_TRUE(preferences.SetBool("StartAtLogin", true));

    const auto record = UserMigrationRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->key, machine::Hex(Repeated('\x5A', 32)));
    EXPECT_EQ(record->salt, machine::Hex(Repeated('\x11', 32)));
    EXPECT_EQ(record->verifier, machine::Hex(Repeated('\x22', 32)));
    EXPECT_EQ(record->terms, machine::kTerms);
    EXPECT_TRUE(record->background);
    // Nothing above sets a preference for keepAwake or uiMode, so these values are what the record
    // holds when the user has made no choice.
    EXPECT_TRUE(record->keepAwake);
    EXPECT_EQ(record->uiMode, "visible");
    EXPECT_FALSE(record->enrollment.has_value());
}

TEST_F(SetupHooksTest, MigrationRecordWithoutPasswordOrCurrentTerms) {
    WriteDeviceKey();
    ASSERT_TRUE(platform::Preferences::Standard().SetString("AcceptedTermsVersion", "2025-01-01.1"));
    const auto record = UserMigrationRecord();
    ASSERT_TRUE(record.has_value());
    // A device key alone is enough for a record. An absent password file leaves salt and verifier
    // empty, whereas a malformed one refuses the whole record, as the test below shows.
    EXPECT_TRUE(record->salt.empty());
    EXPECT_TRUE(record->verifier.empty());
    EXPECT_TRUE(record->terms.empty());
    EXPECT_FALSE(record->background);
}

TEST_F(SetupHooksTest, NoMigrationRecordFromAnUntrustworthyInstallation) {
    struct Case {
        const char* what;
        std::function<void(SetupHooksTest&)> make;
    };
    const std::vector<Case> cases = {
        {"no device key", [](SetupHooksTest& t) { t.Write(t.UserFolder() / "auth.dat", AuthFile()); }},
        {"password file one byte longer",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             t.Write(t.UserFolder() / "auth.dat", AuthFile() + "x");
         }},
        {"wrong tag",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             // The length and both size fields stay correct, so only the tag can cause the
             // refusal.
             t.Write(t.UserFolder() / "auth.dat", AuthFile(32, "AUTX"));
         }},
        {"wrong salt length",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             // The header says 31 while 32 salt bytes follow, so the declared sizes add up to 75
             // and the file has 76.
             t.Write(t.UserFolder() / "auth.dat", AuthFile(31));
         }},
        {"password file readable by the group",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             t.Write(t.UserFolder() / "auth.dat", AuthFile(), fs::perms(0640));
         }},
        {"password file behind a symbolic link",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             t.Write(t.UserFolder() / "real.dat", AuthFile());
             // The target is a well-formed file with mode 0600, which leaves the link itself as
             // the only reason to refuse.
             fs::create_symlink(t.UserFolder() / "real.dat", t.UserFolder() / "auth.dat");
         }},
        {"password file with a second link",
         [](SetupHooksTest& t) {
             t.WriteDeviceKey();
             t.Write(t.UserFolder() / "auth.dat", AuthFile());
             // Content and mode are valid here too; the second name only raises the file's link
             // count to 2.
             fs::create_hard_link(t.UserFolder() / "auth.dat", t.UserFolder() / "copy.dat");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.make(*this);
        EXPECT_FALSE(UserMigrationRecord().has_value());
    }
}

}  // namespace
}  // namespace vorlyn::app
