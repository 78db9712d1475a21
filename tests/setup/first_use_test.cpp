// The first start: which installations skip the terms window, what agreeing or quitting leaves behind, and the
// alerts for missing terms and for a login startup that could not be turned on. The window and the alerts are
// answered by scripts here; tests/setup/first_use_xvfb_test.cpp drives the real window.

#include "setup/first_use.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "net/device_identity.h"
#include "platform/file_secret_store.h"
#include "platform/ui/terms_dialog.h"
#include "platform/ui/testing/scripted_alert_responder.h"
#include "setup/install_location.h"
#include "setup/startup_choice.h"
#include "tests/setup/setup_fixture.h"

namespace vorlyn::macstartup {
namespace {

using platform::ui::TermsDialogAnswer;
using platform::ui::TermsDialogSpec;

// Runs PrepareFirstUse with both the terms window and the alerts replaced by scripts. Each window
// that would open is recorded in shown_ and answered with answer_, which a test changes before the
// call.
class FirstUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(terms_) << "The terms.\nSecond line.\n";
        // The responder takes the place of the real window and holds a pointer to this fixture, so
        // it must not outlive it.
        platform::ui::SetTermsDialogResponder([this](const TermsDialogSpec& spec) -> std::optional<TermsDialogAnswer> {
            shown_.push_back(spec);
            return answer_;
        });
    }
    // An empty responder removes the one from SetUp, whose pointer to this fixture would otherwise
    // dangle in the next test.
    void TearDown() override { platform::ui::SetTermsDialogResponder({}); }

    platform::Preferences& Prefs() { return env_.Preferences(); }
    std::optional<bool> Bool(const char* key) { return Prefs().GetBool(key); }

    // The order of these members matters: terms_ is built from the path of dir_ and so has to
    // follow it.
    test::StartupEnvironment env_;
    test::TempDir dir_;
    std::filesystem::path terms_ = dir_.path() / "terms_of_service.txt";
    platform::ui::testing::ScriptedAlertResponder alerts_;
    // By default the user agrees and leaves the box ticked, so a test sets only what it wants to
    // be different.
    TermsDialogAnswer answer_{.agreed = true, .checkboxChecked = true};
    std::vector<TermsDialogSpec> shown_;
};

// Each case leaves a different single trace of earlier use or of a decision already made, and each
// one alone must be enough to skip the window.
TEST_F(FirstUseTest, AnInstallationAlreadyInUseOrADecidedChoiceSkipsTheWindow) {
    struct Case {
        const char* name;
        std::function<bool(test::StartupEnvironment&)> arrange;  // false: cannot be arranged here
    };
    const Case cases[] = {
        {"SavedDevices", [](auto& env) { return !!std::ofstream(env.AppSupport() / "devices.dat"); }},
        {"Settings", [](auto& env) { return !!std::ofstream(env.AppSupport() / "settings.dat"); }},
        {"ConnectionHistory", [](auto& env) { return !!std::ofstream(env.AppSupport() / "connection_history.txt"); }},
        {"DeviceKeyInSecretStore",
         [](auto&) {
             // Any 32 bytes will do, as it is the presence of a stored key that counts here.
             const std::vector<std::uint8_t> key(32, 7);
             return platform::FileSecretStore().Add(identity::kKeychainService, identity::kKeychainAccount, key,
                                                    {}) == platform::kSecretSuccess;
         }},
        {"LoginEntryTurnedOff", [](auto& env) { env.WriteEntry("/opt/Vorlyn-Remote/Vorlyn-Remote", true); return true; }},
        {"ChoiceAlreadyStored", [](auto& env) { return env.Preferences().SetBool("StartAtLogin", false); }},
        {"ManagedByIt", [](auto& env) { return env.Preferences().SetBool("UpdatesManagedByIT", true); }},
        {"ForcedByAdministrator", [](auto& env) { return env.Force("bool StartAtLogin=true"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an environment of its own, since a trace left by an earlier case would
        // skip the window by itself and hide a broken one.
        test::StartupEnvironment env;
        // Only forcing a setting can fail here (it needs root to own the managed file); it is the last case.
        if (!c.arrange(env)) GTEST_SKIP() << "needs root to own the managed preferences file";
        shown_.clear();
        // Passing no terms file makes this stricter: if the window were needed after all, the
        // missing terms would stop the start and return false.
        EXPECT_TRUE(PrepareFirstUse(std::nullopt)) << "no terms are needed when the window is skipped";
        EXPECT_TRUE(shown_.empty());
        // Skipping counts as evaluated, so the next start does not look for traces again, and no
        // pending mark is left behind.
        EXPECT_EQ(env.Preferences().GetBool(kStartupDefaultEvaluatedKey), true);
        EXPECT_FALSE(env.Preferences().GetBool(kFirstUseSetupPendingKey).has_value());
    }
}

TEST_F(FirstUseTest, OnceEvaluatedNothingIsAskedAgain) {
    // The mark alone is enough: this environment holds no other trace, and without the mark the
    // absent terms would raise an alert.
    Prefs().SetBool(kStartupDefaultEvaluatedKey, true);
    EXPECT_TRUE(PrepareFirstUse(std::nullopt));
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(alerts_.Answered().empty());
}

TEST_F(FirstUseTest, AgreeingRecordsTheTermsAndTheChoice) {
    struct Case {
        const char* name;
        bool checked;
        bool entry;
    };
    // The two cases differ only in the checkbox. Ticked, it stores true and creates the login
    // entry; cleared, it stores false and creates none. Both record the accepted terms.
    for (const Case& c : {Case{"StartAtLogin", true, true}, Case{"NotAtLogin", false, false}}) {
        SCOPED_TRACE(c.name);
        test::StartupEnvironment env;
        shown_.clear();
        answer_.checkboxChecked = c.checked;
        ASSERT_TRUE(PrepareFirstUse(terms_));
        ASSERT_EQ(shown_.size(), 1u);
        // The window gets the file's text unchanged, line breaks included.
        EXPECT_EQ(shown_[0].terms, "The terms.\nSecond line.\n");
        EXPECT_TRUE(shown_[0].checkboxEnabled);
        EXPECT_TRUE(shown_[0].checkboxChecked) << "on by default";
        EXPECT_EQ(env.Preferences().GetBool(kStartupDefaultEvaluatedKey), true);
        EXPECT_FALSE(env.Preferences().GetBool(kFirstUseSetupPendingKey).has_value());
        EXPECT_EQ(env.Preferences().GetString(kAcceptedTermsVersionKey), "2026-10-08.1");
        // A cleared box is stored as false and not left unset, so the decision can be told from
        // one never made.
        EXPECT_EQ(env.Preferences().GetBool(kStartAtLoginKey), c.checked);
        EXPECT_EQ(env.Entry().has_value(), c.entry);
        // The entry has to start the program that is running now, not a fixed installation path.
        if (c.entry) EXPECT_EQ(platform::LoginItemExecutable(), installer::RunningExecutable());
        EXPECT_TRUE(alerts_.Answered().empty());
    }
}

TEST_F(FirstUseTest, QuittingKeepsTheWindowPendingEvenOnceTheInstallationIsInUse) {
    // Quitting returns false and leaves only the pending mark: no evaluated mark and no login
    // entry.
    answer_.agreed = false;
    EXPECT_FALSE(PrepareFirstUse(terms_));
    EXPECT_EQ(Bool(kFirstUseSetupPendingKey), true);
    EXPECT_FALSE(Bool(kStartupDefaultEvaluatedKey).has_value());
    EXPECT_FALSE(env_.Entry().has_value());

    // A device key made meanwhile does not skip the pending window.
    std::ofstream(env_.AppSupport() / "device.key") << "key";
    answer_.agreed = true;
    // The pending mark is looked at before the traces of use. In the other order the new key would
    // skip the window, and the terms would never be agreed to.
    EXPECT_TRUE(PrepareFirstUse(terms_));
    EXPECT_EQ(shown_.size(), 2u);
    EXPECT_EQ(Bool(kStartupDefaultEvaluatedKey), true);
}

TEST_F(FirstUseTest, MissingOrUnusableTermsStopTheStart) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
    };
    // The length 8 covers the six characters of "terms " and the two bytes after it, which cannot
    // occur in UTF-8. All three cases must end in the same alert.
    const Case cases[] = {{"Missing", std::nullopt}, {"Empty", ""}, {"NotUtf8", std::string("terms \xff\xfe", 8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StartupEnvironment env;
        test::TempDir dir;
        const std::filesystem::path file = dir.path() / "terms_of_service.txt";
        if (c.content) std::ofstream(file) << *c.content;
        // The alert script is shared by all the cases and keeps its earlier answers, so each case
        // counts from where the last one ended.
        const std::size_t alertsBefore = alerts_.Answered().size();
        shown_.clear();
        EXPECT_FALSE(PrepareFirstUse(file));
        EXPECT_TRUE(shown_.empty());
        ASSERT_EQ(alerts_.Answered().size(), alertsBefore + 1);
        EXPECT_EQ(alerts_.Answered().back().message, "VorlYn-Remote setup is incomplete");
        EXPECT_EQ(alerts_.Answered().back().informativeText,
                  "The Terms of Service are missing. Obtain a complete application package.");
        // The start stays pending, so it asks again once the terms are there.
        EXPECT_EQ(env.Preferences().GetBool(kFirstUseSetupPendingKey), true);
    }
    // Too long to be terms.
    std::ofstream(terms_) << std::string(kMaxTermsBytes + 1, 'x');
    // One byte over the limit is refused, although the text is otherwise valid.
    EXPECT_FALSE(PrepareFirstUse(terms_));
}

TEST_F(FirstUseTest, AnEntryAwaitingApprovalDisablesTheCheckboxAndRecordsOff) {
    Prefs().SetBool(kFirstUseSetupPendingKey, true);  // else the entry marks the installation as in use
    env_.WriteEntry("/opt/Vorlyn-Remote/Vorlyn-Remote", true);
    // The entry's text is kept to prove that a disabled checkbox leaves the existing entry as it
    // was.
    const std::optional<std::string> entry = env_.Entry();
    ASSERT_TRUE(PrepareFirstUse(terms_));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_FALSE(shown_[0].checkboxEnabled);
    EXPECT_FALSE(shown_[0].checkboxChecked);
    // The scripted answer still has the box ticked, so the stored false shows that the answer is
    // ignored when the checkbox was disabled.
    EXPECT_EQ(Bool(kStartAtLoginKey), false);
    EXPECT_EQ(env_.Entry(), entry);
}

TEST_F(FirstUseTest, ALoginStartupThatCannotBeWrittenIsReportedAndTheStartGoesOn) {
    // The autostart folder is a file: the entry cannot be made.
    std::filesystem::create_directories(env_.EntryPath().parent_path().parent_path());
    // With a plain file where the folder belongs, creating the entry fails for root as well, which
    // removing write permission would not ensure.
    std::ofstream(env_.EntryPath().parent_path()) << "not a folder";
    // A failed login entry does not stop the start: the result is true and the user gets a single
    // alert instead.
    EXPECT_TRUE(PrepareFirstUse(terms_));
    ASSERT_EQ(alerts_.Answered().size(), 1u);
    EXPECT_EQ(alerts_.Answered()[0].message, "Check Start at login in your desktop's settings");
    EXPECT_EQ(Bool(kStartAtLoginKey), true) << "the choice stays recorded";
}

}  // namespace
}  // namespace vorlyn::macstartup
