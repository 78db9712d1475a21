// Turning start at login on and off through the autostart entry, with the administrator's managed settings, an
// entry the desktop turned off, and an entry left behind by a copy of the application elsewhere.

#include "setup/install_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/login_item.h"
#include "setup/startup_choice.h"
#include "tests/setup/setup_fixture.h"

namespace vorlyn::installer {
namespace {

// Both texts are compared whole with the error that RunInstall or RunUninstall returns, so any
// change of wording there has to be made here too.
constexpr const char* kManaged = "Your IT administrator manages login startup.";
constexpr const char* kApproval = "Turn on VorlYn-Remote in your desktop's startup applications settings.";

// Folds success and failure into one string, so a table row can hold either "ok" or the exact
// error text in the same column.
std::string Result(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

class InstallLocationTest : public ::testing::Test {
protected:
    // The running executable is the test binary itself, so a new or repointed entry is expected to
    // name that path.
    std::filesystem::path Self() const { return *RunningExecutable(); }
    std::optional<std::filesystem::path> Started() const { return platform::LoginItemExecutable(); }

    test::StartupEnvironment env_;
};

TEST_F(InstallLocationTest, InstallAndUninstallFollowTheEntryAndTheAdministrator) {
    enum class Entry { None, Enabled, Off };
    struct Case {
        const char* name;
        Entry entry;
        bool managedByIt;      // the user default "UpdatesManagedByIT"
        bool forced;           // the administrator forces "StartAtLogin"
        const char* install;   // RunInstall's result
        const char* uninstall; // RunUninstall's result on a fresh copy of the same state
        bool entryAfterInstall;
    };
    // AwaitingApproval is the row to read with care: install reports kApproval, yet the entry is
    // still there afterwards, turned off as before, while uninstall removes it and returns "ok".
    const Case cases[] = {
        {"PlainOff", Entry::None, false, false, "ok", "ok", true},
        {"AlreadyEnabled", Entry::Enabled, false, false, "ok", "ok", true},
        {"AwaitingApproval", Entry::Off, false, false, kApproval, "ok", true},
        {"ManagedByIt", Entry::None, true, false, kManaged, kManaged, false},
        {"ManagedByItWithEntry", Entry::Enabled, true, false, kManaged, kManaged, true},
        {"ForcedByAdministrator", Entry::Enabled, false, true, kManaged, kManaged, true},
    };
    // Differs from Self(), so an install that rewrote an existing entry would change its text and
    // fail the comparison with `before`.
    const std::filesystem::path other = "/opt/elsewhere/Vorlyn-Remote";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case keeps one row's preferences and forced settings out of
        // the next.
        test::StartupEnvironment env;
        // The skip leaves the whole test, not just this row. The forced row stands last, so the
        // other rows have already been checked by then; keep it there when adding cases.
        if (c.forced && !env.Force("bool StartAtLogin=true")) {
            GTEST_SKIP() << "needs root to own the managed preferences file";
        }
        // Runs before the install and again before the uninstall. It removes the entry first, so
        // whatever the install left behind cannot reach the second half.
        const auto arrange = [&] {
            std::filesystem::remove(env.EntryPath());
            if (c.entry != Entry::None) env.WriteEntry(other, c.entry == Entry::Off);
            if (c.managedByIt) env.Preferences().SetBool(macstartup::kUpdatesManagedByItKey, true);
        };
        arrange();
        const std::optional<std::string> before = env.Entry();
        EXPECT_EQ(Result(RunInstall()), c.install);
        EXPECT_EQ(env.Entry().has_value(), c.entryAfterInstall);
        // Only PlainOff comes through here. ManagedByIt also starts without an entry but must end
        // without one, so it takes the other branch, where two empty optionals compare equal.
        if (c.entry == Entry::None && c.entryAfterInstall) {
            EXPECT_EQ(platform::LoginItemExecutable(), Self()) << "the new entry starts the running executable";
            EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::Enabled);
        } else {
            EXPECT_EQ(env.Entry(), before) << "an existing entry is never rewritten by turning start at login on";
        }

        arrange();
        EXPECT_EQ(Result(RunUninstall()), c.uninstall);
        if (std::string(c.uninstall) == "ok") {
            EXPECT_FALSE(env.Entry().has_value());
        } else {
            EXPECT_EQ(env.Entry(), before) << "a managed start at login is left alone";
        }
    }
}

TEST_F(InstallLocationTest, AnEntryThatCannotBeWrittenReportsItsFailure) {
    // The autostart folder is a file: the entry cannot be made (this holds for root too).
    std::filesystem::create_directories(env_.EntryPath().parent_path().parent_path());
    // Only the grandparent folder was created above, which leaves the autostart folder's own name
    // free for this file. The temporary stream closes at the end of the statement, before
    // RunInstall runs.
    std::ofstream(env_.EntryPath().parent_path()) << "not a folder";
    EXPECT_EQ(Result(RunInstall()),
              "VorlYn-Remote could not enable login startup. Check your desktop's startup applications settings.");
}

TEST_F(InstallLocationTest, AStaleEntryIsRepointedAtTheRunningExecutable) {
    env_.WriteEntry("/opt/old place/Vorlyn-Remote");
    // The result tells only of a relaunch: it is false even though the entry is changed by this
    // call.
    EXPECT_FALSE(RepointInstallIfMoved()) << "this build never relaunches";
    EXPECT_EQ(Started(), Self());
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::Enabled);
}

TEST_F(InstallLocationTest, ACurrentEntryOrOneTheDesktopTurnedOffIsLeftAlone) {
    env_.WriteEntry(Self());
    // The added line makes the text differ from a freshly written entry, so even a rewrite with
    // the same path would be noticed.
    const std::string current = "[Desktop Entry]\n# the user's own line\n" + *env_.Entry();
    std::ofstream(env_.EntryPath()) << current;
    EXPECT_FALSE(RepointInstallIfMoved());
    EXPECT_EQ(env_.Entry(), current);

    // This entry is both stale and turned off; being off must win over the wrong path.
    env_.WriteEntry("/opt/old/Vorlyn-Remote", true);
    const std::optional<std::string> off = env_.Entry();
    EXPECT_FALSE(RepointInstallIfMoved());
    EXPECT_EQ(env_.Entry(), off) << "rewriting would turn the entry back on against the user's choice";

    std::filesystem::remove(env_.EntryPath());
    EXPECT_FALSE(RepointInstallIfMoved());
    EXPECT_FALSE(env_.Entry().has_value()) << "no entry is made where there was none";
}

TEST_F(InstallLocationTest, AnEntryOnOrOffMarksTheInstallationAsUsed) {
    EXPECT_EQ(DetectExecutionMode(), 0);
    // Neither entry names the running executable: the mode goes from 0 to 1 on the presence of an
    // entry, whatever its path or state.
    env_.WriteEntry("/opt/Vorlyn-Remote/Vorlyn-Remote", true);
    EXPECT_EQ(DetectExecutionMode(), 1);
    env_.WriteEntry("/opt/Vorlyn-Remote/Vorlyn-Remote");
    EXPECT_EQ(DetectExecutionMode(), 1);
}

TEST_F(InstallLocationTest, AManagedSettingIsNotRecordedAsTheUsersChoice) {
    env_.Preferences().SetBool(macstartup::kUpdatesManagedByItKey, true);
    macstartup::RecordStartupChoice(true);
    // Checks for no value rather than for false, since a stored false would itself be a recorded
    // choice.
    EXPECT_FALSE(env_.Preferences().GetBool(macstartup::kStartAtLoginKey).has_value());
    EXPECT_FALSE(env_.Preferences().GetBool("StartupDefaultEvaluated").has_value());

    env_.Preferences().SetBool(macstartup::kUpdatesManagedByItKey, false);
    macstartup::RecordStartupChoice(false);
    // An unset key would not equal false here, so this proves that turning startup off is stored
    // as a choice too.
    EXPECT_EQ(env_.Preferences().GetBool(macstartup::kStartAtLoginKey), false);
    EXPECT_EQ(env_.Preferences().GetBool("StartupDefaultEvaluated"), true);
}

}  // namespace
}  // namespace vorlyn::installer
