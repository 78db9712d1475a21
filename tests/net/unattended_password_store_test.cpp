/*
 * Tests how an unattended password is stored, loaded and cleared, and how the temporary access
 * code is checked and used up. The fixture tests work on auth.dat under a scoped home, either
 * letting the store write it or placing hand-built bytes there, then compare the return values
 * with the file and the captured log. One test starts a lease, after which the password goes
 * through that instead of the file. The access code outlives a single test, so those tests begin
 * by reading the current code rather than assuming one.
 */
#include "net/unattended_password_store.h"

#include "managed/machine_client.h"
#include "net/auth/unattended_auth_manager.h"
#include "platform/paths.h"
#include "tests/support/log_capture.h"
#include "tests/support/no_home.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::sessionauth {
namespace {

namespace fs = std::filesystem;
using auth::UnattendedAuthManager;

constexpr const char* kMalformedLine =
    "[AUTH] The stored unattended password is malformed (salt 32 bytes, verifier 32 bytes) - ignoring it. Set the "
    "password again.";

// Emits the low byte first whatever the host's byte order: 32 becomes the bytes 20 00 00 00 in
// hex.
std::string U32Le(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// Layout: tag at 0, the two lengths at 4 and 8, salt at 12, then the verifier. The lengths are
// written as given, not taken from the strings, so a caller must keep them in step unless a
// mismatch is wanted.
std::string AuthFile(std::uint32_t saltLength, std::uint32_t verifierLength, const std::string& salt,
                     const std::string& verifier) {
    return "AUTH" + U32Le(saltLength) + U32Le(verifierLength) + salt + verifier;
}

std::vector<std::uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the function returns. Opening truncates, which lets one test place several files in
    // turn.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives 0 when stat fails, so a missing file fails a comparison with 0600 instead of passing
// unnoticed.
mode_t ModeOf(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// LoadStored() is called with AuthMutex() held. The result is returned by value, so callers can
// inspect it after the lock is gone.
StoredAuth Load() {
    std::lock_guard lock(AuthMutex());
    return LoadStored();
}

class PasswordStoreTest : public testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, so a lease cannot carry over into the next
    // test. The lease test relies on this for its last lease.
    void TearDown() override { machineclient::EndLeaseForTesting(); }

    fs::path Folder() const { return *platform::UserFolderPath(platform::UserFolder::AppSupport); }
    fs::path AuthPath() const { return Folder() / "auth.dat"; }
    // Entries of the folder; the private secrets folder that held the write's temporary counts
    // only when something was left in it.
    std::size_t EntriesLeft() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            if (entry.path().filename() != "secrets" || !fs::is_empty(entry.path())) ++count;
        }
        return count;
    }
    // The folder has to exist first, because an ofstream does not create missing directories.
    void PlaceAuthFile(const std::string& bytes) const {
        fs::create_directories(Folder());
        WriteFile(AuthPath(), bytes);
    }

    // gtest builds a new fixture for each test, so each gets its own scoped home, and it is
    // destroyed only after TearDown().
    test::ScopedHome home_;
};

TEST_F(PasswordStoreTest, SetWritesTheVerifierFileAndLoadsItBack) {
    test::LogCapture capture;
    ASSERT_TRUE(SetUnattendedPassword("unattended pw"));

    const std::string file = test::ReadFile(AuthPath());
    // 4 + 4 + 4 + 32 + 32 = 76. This is an ASSERT because the substr calls below throw if the file
    // is shorter than their offsets.
    ASSERT_EQ(file.size(), 76u);
    EXPECT_EQ(file.substr(0, 12), "AUTH" + U32Le(32) + U32Le(32));
    const std::vector<std::uint8_t> salt = TextBytes(file.substr(12, 32));
    const std::vector<std::uint8_t> verifier = TextBytes(file.substr(44, 32));
    // The salt differs from one password to the next, so the expected verifier is derived again
    // from the salt found in the file.
    EXPECT_EQ(UnattendedAuthManager::DeriveKey("unattended pw", salt), verifier);
    EXPECT_EQ(ModeOf(AuthPath()), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(EntriesLeft(), 1u) << "no temporary left";

    const StoredAuth stored = Load();
    EXPECT_TRUE(stored.usable);
    EXPECT_EQ(stored.salt, salt);
    EXPECT_EQ(stored.verifier, verifier);
    EXPECT_TRUE(HasUnattendedPassword());
    EXPECT_TRUE(capture.Contains("[AUTH] Unattended password verifier saved and verified."));

    ASSERT_TRUE(SetUnattendedPassword("another pw"));
    EXPECT_NE(Load().salt, salt) << "every password gets a fresh salt";
}

TEST_F(PasswordStoreTest, ClearingRemovesTheFileAndSucceedsWithoutOne) {
    test::LogCapture capture;
    // An empty password means clear, and clearing counts as a success even when no file exists.
    EXPECT_TRUE(SetUnattendedPassword("")) << "nothing to clear";
    ASSERT_TRUE(SetUnattendedPassword("pw"));
    EXPECT_TRUE(SetUnattendedPassword(""));
    EXPECT_FALSE(fs::exists(AuthPath()));
    EXPECT_FALSE(HasUnattendedPassword());
    EXPECT_TRUE(capture.Contains("[AUTH] Unattended password cleared"));
}

struct StoredFileCase {
    const char* name;
    std::string bytes;
    bool logsMalformed;
};

TEST_F(PasswordStoreTest, AnUnusableFileCountsAsNoPassword) {
    const std::string salt(32, 's');
    const std::string verifier(32, 'v');
    // Each case breaks one thing. The two length cases carry data that matches their stated
    // length, so the length itself is what gets refused. Cutting to 60 bytes keeps the whole salt,
    // which ends at 44, but just 16 bytes of verifier. The zero verifier has the right shape and
    // is the one case expected to log the malformed line.
    const StoredFileCase cases[] = {
        {"salt length 16", AuthFile(16, 32, std::string(16, 's'), verifier), false},
        {"verifier length 16", AuthFile(32, 16, salt, std::string(16, 'v')), false},
        {"wrong magic", "HTUA" + AuthFile(32, 32, salt, verifier).substr(4), false},
        {"cut short", AuthFile(32, 32, salt, verifier).substr(0, 60), false},
        {"empty", "", false},
        {"zero verifier", AuthFile(32, 32, salt, std::string(32, '\0')), true},
    };
    for (const auto& c : cases) {
        // Created inside the loop so that a line logged for one case is not counted for the next.
        test::LogCapture capture;
        PlaceAuthFile(c.bytes);
        EXPECT_FALSE(HasUnattendedPassword()) << c.name;
        EXPECT_FALSE(Load().usable) << c.name;
        EXPECT_EQ(capture.Contains(kMalformedLine), c.logsMalformed) << c.name;
    }
}

TEST_F(PasswordStoreTest, AValidFileIsUsableButNotThroughASymlink) {
    const std::string valid = AuthFile(32, 32, std::string(32, 's'), std::string(32, 'v'));
    PlaceAuthFile(valid);
    EXPECT_TRUE(HasUnattendedPassword());

    test::TempDir elsewhere;
    WriteFile(elsewhere.path() / "planted", valid);
    // create_symlink fails if the path exists, so the regular file goes first. The link target
    // holds the same valid bytes, which leaves the link as the only reason for refusal.
    fs::remove(AuthPath());
    fs::create_symlink(elsewhere.path() / "planted", AuthPath());
    EXPECT_FALSE(HasUnattendedPassword());
}

TEST_F(PasswordStoreTest, AFailedWriteReportsFailureAndKeepsNoTemporary) {
    // A folder where the file belongs cannot be replaced by the rename.
    fs::create_directories(AuthPath());
    test::LogCapture capture;
    EXPECT_FALSE(SetUnattendedPassword("pw"));
    const std::string log = capture.Text();
    // Matches up to the colon only, since the reason that follows is not fixed by this test.
    EXPECT_NE(log.find("[AUTH] Could not replace '" + AuthPath().string() + "': "), std::string::npos);
    EXPECT_NE(log.find("[AUTH] Could not persist unattended password verifier at '" + AuthPath().string() + "'."),
              std::string::npos);
    // The one entry is the directory standing at auth.dat.
    EXPECT_EQ(EntriesLeft(), 1u);
}

TEST_F(PasswordStoreTest, AFolderThatCannotBeMadeFailsTheWrite) {
    fs::create_directories(Folder().parent_path());
    // A regular file now occupies the folder's own path, so the directory cannot be created there.
    WriteFile(Folder(), "not a folder");
    test::LogCapture capture;
    EXPECT_FALSE(SetUnattendedPassword("pw"));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[AUTH] Could not create credential directory '" + Folder().string() + "'"), std::string::npos);
    EXPECT_NE(log.find("[AUTH] Could not persist unattended password verifier"), std::string::npos);
}

TEST(PasswordStoreWithoutHomeTest, SettingFailsAndNothingIsLoaded) {
    if (!test::CanRunWithoutHome()) GTEST_SKIP() << "needs root to become a user without a home folder";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the change of user does not affect later tests.
    // Expectations failing in a child would not reach the parent, so all four checks are folded
    // into the exit status. The threadsafe style starts the child by running the test binary
    // again.
    EXPECT_EXIT(
        {
            test::BecomeUserWithoutHome();
            const bool ok = !SetUnattendedPassword("pw") && !Load().usable && !HasUnattendedPassword() &&
                            !fs::exists("/tmp/VorlYN/auth.dat");
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PasswordStoreTest, WithALeaseThePasswordGoesToTheServiceAndTheLeaseVerifierCounts) {
    const std::string onDisk = AuthFile(32, 32, std::string(32, 's'), std::string(32, 'v'));
    // A valid file is on disk throughout, so a false answer below can only come from the lease's
    // zero verifier.
    PlaceAuthFile(onDisk);

    for (const bool serviceResult : {true, false}) {
        machineclient::LeaseForTesting lease;
        lease.salt = std::string(16, 'S');
        lease.verifier = std::string(32, '\0');  // the service has no usable password
        lease.setPasswordResult = serviceResult;
        machineclient::StartLeaseForTesting(lease);

        EXPECT_FALSE(HasUnattendedPassword()) << "auth.dat is not consulted while the lease holds";
        EXPECT_EQ(SetUnattendedPassword("for the service"), serviceResult);
        EXPECT_EQ(SetUnattendedPassword(""), serviceResult);
        const auto calls = machineclient::LeaseCallsSoFarForTesting();
        // One call sets and one clears, and the empty last password shows that clearing is
        // forwarded too. Expecting 2 in both rounds means the count starts over with each lease.
        EXPECT_EQ(calls.setPasswordCalls, 2);
        EXPECT_EQ(calls.lastPassword, "");
        EXPECT_EQ(test::ReadFile(AuthPath()), onDisk) << "auth.dat is never touched";
        machineclient::EndLeaseForTesting();
    }

    machineclient::LeaseForTesting lease;
    // A 16-byte salt is usable from a lease, although auth.dat is refused with that length.
    lease.salt = std::string(16, 'S');
    lease.verifier = std::string(32, 'V');
    machineclient::StartLeaseForTesting(lease);
    const StoredAuth stored = Load();
    EXPECT_TRUE(stored.usable);
    EXPECT_EQ(stored.salt, TextBytes(lease.salt));
    EXPECT_EQ(stored.verifier, TextBytes(lease.verifier));
}

// Temporary access code.

TEST(TemporaryAccessCodeTest, IsSixDigitsFrom100000AndStable) {
    // The range 100000 to 999999 rules out a leading zero, so the number always has six digits.
    const std::string code = GetTemporaryAccessCode();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GE(std::stoi(code), 100000);
    EXPECT_LE(std::stoi(code), 999999);
    EXPECT_EQ(GetTemporaryAccessCode(), code);
}

TEST(TemporaryAccessCodeTest, AcceptsSeparatorsAndBlanksButNotAnIncompleteCode) {
    const std::string code = GetTemporaryAccessCode();
    struct Case {
        std::string candidate;
        bool accepted;
    };
    // Built from the live code. If it were 123456, the accepted forms would be 123456, 123-456,
    // the same halves with blanks around them, and -12-34--56-. Input with no digits left after
    // the separators must fail, just like the empty string.
    const Case cases[] = {
        {code, true},
        {code.substr(0, 3) + "-" + code.substr(3), true},
        {" " + code.substr(0, 3) + " \t" + code.substr(3) + "\n", true},
        {"-" + code.substr(0, 2) + "-" + code.substr(2, 2) + "--" + code.substr(4) + "-", true},
        {code.substr(0, 5), false},
        {code.substr(1), false},
        {code + "0", false},
        {"", false},
        {" - -", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyTemporaryAccessCode(c.candidate), c.accepted) << "'" << c.candidate << "'";
    }
}

TEST(TemporaryAccessCodeTest, RegeneratingRetiresTheOldCodeAndNeverLogsACode) {
    test::LogCapture capture;
    const std::string old = GetTemporaryAccessCode();
    // Starts equal to old so that the loop regenerates at least once.
    std::string fresh = old;
    // A repeat of the same number is possible, if unlikely.
    for (int i = 0; i < 5 && fresh == old; ++i) {
        RegenerateTemporaryAccessCode();
        fresh = GetTemporaryAccessCode();
    }
    ASSERT_NE(fresh, old);
    EXPECT_FALSE(VerifyTemporaryAccessCode(old));
    EXPECT_TRUE(VerifyTemporaryAccessCode(fresh));

    const std::string log = capture.Text();
    const std::string line = "[AUTH] New temporary access code generated.";
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    // A newline straight after the message shows that the code was not appended to it. The two
    // searches below cover the rest of the log.
    EXPECT_EQ(log.substr(at + line.size(), 1), "\n") << "nothing follows on the line";
    EXPECT_EQ(log.find(fresh), std::string::npos);
    EXPECT_EQ(log.find(old), std::string::npos);
}

TEST(TemporaryAccessCodeTest, ConcurrentConnectionsCannotBothUseOneCode) {
    for (int round = 0; round < 20; ++round) {
        // Read again each round, because the previous round used up its code.
        const std::string code = GetTemporaryAccessCode();
        std::atomic<int> accepted{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 8; ++t) {
            // The threads capture code and accepted by reference, so they must all be joined
            // before the round ends.
            callers.emplace_back([&] {
                if (ConsumeTemporaryAccessCode(code)) ++accepted;
            });
        }
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(accepted.load(), 1) << "round " << round;
        // The replacement may happen to be the same number, and then the old text is still valid,
        // so retirement is checked only when the code changed.
        if (GetTemporaryAccessCode() != code) {
            EXPECT_FALSE(VerifyTemporaryAccessCode(code)) << "retired";
        }
    }
    EXPECT_FALSE(ConsumeTemporaryAccessCode(""));
}

}  // namespace
}  // namespace vorlyn::sessionauth
