/*
 * Drives the login item functions against a temporary home folder, so the user's own autostart
 * entry stays untouched. RegisterLoginItem writes a desktop entry, which the status and executable
 * queries then read back from disk. LoginItemText and ExecutableOfLoginItem are also checked
 * without files, as a pair in which the second undoes the first.
 */
#include "platform/login_item.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorlyn::platform {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
protected:
    // Must stay the first member: homeEnv_ and entry_ are initialised from its path.
    test::TempDir home_;
    test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    // Without this variable the configuration folder defaults to .config under HOME, which is
    // where entry_ points; a value from the developer's session would lead elsewhere.
    test::ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
    fs::path entry_ = home_.path() / ".config/autostart/vorlyn-remote.desktop";
};

TEST_F(LoginItemTest, RegisterWritesAnEntryThatStartsTheExecutableAndUnregisterRemovesIt) {
    EXPECT_EQ(GetLoginItemStatus(), LoginItemStatus::NotRegistered);
    ASSERT_TRUE(RegisterLoginItem("/opt/Vorlyn-Remote/Vorlyn-Remote").has_value());
    EXPECT_EQ(LoginItemPath(), entry_);
    EXPECT_EQ(GetLoginItemStatus(), LoginItemStatus::Enabled);
    EXPECT_EQ(LoginItemExecutable(), fs::path("/opt/Vorlyn-Remote/Vorlyn-Remote"));
    struct stat info{};
    ASSERT_EQ(::stat(entry_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_TRUE(UnregisterLoginItem().has_value());
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_EQ(GetLoginItemStatus(), LoginItemStatus::NotRegistered);
    EXPECT_TRUE(UnregisterLoginItem().has_value()) << "removing no entry succeeds";
}

TEST_F(LoginItemTest, ExecutablePathsSurviveTheEntrysQuoting) {
    // Most of these paths hold a character with a meaning of its own in an Exec line: space,
    // quote, $, backtick, backslash, or %, which starts a field code.
    for (const std::string path : {"/home/a b/Vorlyn-Remote", "/tmp/q\"uote/x", "/tmp/$HOME/`id`/x",
                                   "/tmp/back\\slash/x", "/tmp/100%/x", "/tmp/ünï/x"}) {
        const auto text = LoginItemText(path);
        ASSERT_TRUE(text) << path;
        EXPECT_EQ(ExecutableOfLoginItem(*text), fs::path(path)) << *text;
    }
    for (const std::string path : {"relative/x", "", "/tmp/line\nbreak", "/tmp/tab\tx"}) {
        EXPECT_FALSE(LoginItemText(path)) << path;
    }
}

TEST_F(LoginItemTest, ExecLinesThisModuleDoesNotWriteNameNoExecutable) {
    // In the third text the file holds two backslashes, which unescape to one and leave \q, no
    // valid escape inside quotes. The last text lacks its closing quote.
    for (const std::string text : {"Exec=Vorlyn-Remote\n", "Exec=\"/x\" --flag\n", "Exec=\"/x\\\\q\"\n",
                                   "Exec=\"/x%u\"\n", "Exec=\"relative\"\n", "Name=x\n", "Exec=\"/x\n"}) {
        EXPECT_FALSE(ExecutableOfLoginItem(text)) << text;
    }
}

TEST_F(LoginItemTest, AnEntryTheDesktopTurnedOffAwaitsApproval) {
    for (const std::string off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        ASSERT_TRUE(RegisterLoginItem("/opt/Vorlyn-Remote/Vorlyn-Remote").has_value());
        // Appended to the entry just written; the second round registers again over an entry that
        // is switched off.
        std::ofstream(entry_, std::ios::app) << off;
        EXPECT_EQ(GetLoginItemStatus(), LoginItemStatus::RequiresApproval) << off;
    }
}

TEST_F(LoginItemTest, AnUnreadableEntryIsNotFound) {
    fs::create_directories(entry_);  // a folder where the file should be
    // Differs from NotRegistered, the answer when nothing exists at the path.
    EXPECT_EQ(GetLoginItemStatus(), LoginItemStatus::NotFound);
    EXPECT_FALSE(LoginItemExecutable());
}

}  // namespace
}  // namespace vorlyn::platform
