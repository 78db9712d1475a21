#include "managed/managed_host_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/login_item.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "tests/managed/managed_host_fixture.h"

namespace vorlyn::managedhost {
namespace {

using testing::ManagedHostTest;

constexpr char kTerms[] = "\"acceptTermsVersion\":\"2026-10-08.1\"";

std::string Object(const std::string& members) { return "{" + members + "}"; }

TEST(ManagedHostSettings, OnlyTheKnownMembersWithinTheirRulesParse) {
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"terms only", Object(kTerms), true},
        {"all three", Object(std::string(kTerms) + ",\"password\":\"correct horse\",\"startAtLogin\":false"), true},
        {"eight characters", Object(std::string(kTerms) + ",\"password\":\"12345678\""), true},
        {"four characters beyond U+FFFF are eight units",
         Object(std::string(kTerms) + ",\"password\":\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\""),
         true},
        {"256 bytes", Object(std::string(kTerms) + ",\"password\":\"" + std::string(256, 'p') + "\""), true},
        {"an extra member", Object(std::string(kTerms) + ",\"comment\":\"x\""), false},
        {"no terms", Object("\"startAtLogin\":true"), false},
        {"another terms version", Object("\"acceptTermsVersion\":\"2026-10-08.2\""), false},
        {"terms as a number", Object("\"acceptTermsVersion\":20261008"), false},
        {"seven characters", Object(std::string(kTerms) + ",\"password\":\"1234567\""), false},
        {"seven characters in more bytes", Object(std::string(kTerms) + ",\"password\":\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\""), false},
        {"257 bytes", Object(std::string(kTerms) + ",\"password\":\"" + std::string(257, 'p') + "\""), false},
        {"a NUL in the password", Object(std::string(kTerms) + ",\"password\":\"1234\\u00005678\""), false},
        {"a tab in the password", Object(std::string(kTerms) + ",\"password\":\"1234\\t5678\""), false},
        {"an empty password", Object(std::string(kTerms) + ",\"password\":\"\""), false},
        {"start at login as text", Object(std::string(kTerms) + ",\"startAtLogin\":\"true\""), false},
        {"start at login as null", Object(std::string(kTerms) + ",\"startAtLogin\":null"), false},
        {"an array", "[" + std::string(kTerms) + "]", false},
        {"a duplicate member", Object(std::string(kTerms) + "," + kTerms), false},
        {"trailing text", Object(kTerms) + "x", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseSettings(c.text).has_value(), c.parses);
        if (!c.parses) EXPECT_EQ(Configure(c.text), 64);
    }
}

class ManagedHostConfigureTest : public ManagedHostTest {
protected:
    Hooks Recording(bool granted) {
        Hooks hooks;
        hooks.setPassword = [this](const std::string& password) {
            passwords_.push_back(password);
            return refusePassword_ ? false : true;
        };
        if (granted) {
            hooks.screenCapture = [] { return true; };
            hooks.accessibility = [] { return true; };
        }
        return hooks;
    }

    std::vector<std::string> passwords_;
    bool refusePassword_ = false;
};

TEST_F(ManagedHostConfigureTest, AValidTextIsAppliedAndMissingPermissionsAnswer78) {
    InstallHooks(Recording(false));
    auto& preferences = platform::Preferences::Standard();
    ASSERT_TRUE(preferences.SetBool("FirstUseSetupPending", true));

    const std::string text = Object(std::string(kTerms) + ",\"password\":\"correct horse\",\"startAtLogin\":true");
    EXPECT_EQ(Configure(text), 78);
    EXPECT_EQ(passwords_, std::vector<std::string>{"correct horse"});
    EXPECT_EQ(preferences.GetString("AcceptedTermsVersion"), "2026-10-08.1");
    EXPECT_EQ(preferences.GetBool("StartupDefaultEvaluated"), true);
    EXPECT_EQ(preferences.GetBool("FirstUseSetupPending"), std::nullopt);
    EXPECT_EQ(preferences.GetBool("StartAtLogin"), true);
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::Enabled);

    InstallHooks(Recording(true));
    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"startAtLogin\":false")), 0);
    EXPECT_EQ(preferences.GetBool("StartAtLogin"), false);
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::NotRegistered);
}

TEST_F(ManagedHostConfigureTest, ALoginItemTurnedOffByTheUserIsNotTurnedBackOn) {
    InstallHooks(Recording(true));
    const auto entry = platform::LoginItemPath();
    ASSERT_TRUE(entry);
    std::filesystem::create_directories(entry->parent_path());
    std::string text = *platform::LoginItemText("/opt/Vorlyn-Remote/Vorlyn-Remote");
    text += "Hidden=true\n";
    std::ofstream(*entry) << text;
    ASSERT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::RequiresApproval);

    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"startAtLogin\":true")), 78);
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::RequiresApproval);
    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"startAtLogin\":false")), 0);
    EXPECT_EQ(platform::GetLoginItemStatus(), platform::LoginItemStatus::NotRegistered);
}

TEST_F(ManagedHostConfigureTest, ARefusedPasswordAnswers74BeforeAnythingIsStored) {
    InstallHooks(Recording(true));
    refusePassword_ = true;
    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"password\":\"correct horse\"")), 74);
    EXPECT_EQ(platform::Preferences::Standard().GetString("AcceptedTermsVersion"), std::nullopt);
}

TEST_F(ManagedHostConfigureTest, ABusyLockAnswers75AndAppliesNothing) {
    InstallHooks(Recording(true));
    const testing::ForeignHolder holder(Folder());
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"password\":\"correct horse\"")), 75);
    EXPECT_TRUE(passwords_.empty());
    EXPECT_EQ(platform::Preferences::Standard().GetString("AcceptedTermsVersion"), std::nullopt);
}

TEST_F(ManagedHostConfigureTest, AStartAtLoginForcedByTheAdministratorAnswers77) {
    if (!wasRoot_) GTEST_SKIP() << "needs root to write the administrator's managed preferences";
    InstallHooks(Recording(true));
    const auto managed = platform::MachineFolderPath(platform::MachineFolder::Configuration);
    AsRoot([&] {
        std::filesystem::create_directories(managed);
        ::chmod(platform::MachineRoot().c_str(), 0755);
        std::ofstream(managed / "managed-preferences") << "bool StartAtLogin=true\n";
        ::chmod((managed / "managed-preferences").c_str(), 0644);
    });
    ASSERT_TRUE(platform::Preferences::Standard().IsForced("StartAtLogin"));

    EXPECT_EQ(Configure(Object(std::string(kTerms) + ",\"startAtLogin\":false")), 77);
    EXPECT_EQ(platform::Preferences::Standard().GetString("AcceptedTermsVersion"), std::nullopt);
    // Without the choice the rest still applies.
    EXPECT_EQ(Configure(Object(kTerms)), 0);
}

TEST_F(ManagedHostConfigureTest, TheCommandLineReportsTheCodeIdAndPermissions) {
    Hooks hooks = Recording(false);
    hooks.identity = [] { return Identity{"012345678", std::string(64, 'e')}; };
    hooks.screenCapture = [] { return true; };
    InstallHooks(hooks);
    const auto result = Run({"--managed-host", "configure", "--settings-stdin"}, Object(kTerms) + "\n");
    EXPECT_EQ(result.code, 78);
    EXPECT_EQ(result.line,
              "{\"configuration_exit\":78,\"remote_id\":\"012345678\",\"screen_recording\":true,"
              "\"accessibility\":false,\"login_session_required\":true}\n");
    EXPECT_EQ(Run({"--managed-host", "configure", "--settings-stdin"}, "{\"x\":1}").code, 64);
}

}  // namespace
}  // namespace vorlyn::managedhost
