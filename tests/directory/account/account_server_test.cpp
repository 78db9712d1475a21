// The deployment's account-server file: what it may say, and when it counts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "directory/account/account_server.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::account {
namespace {

// The parser is checked on plain text with a table of accepted and a table of refused contents,
// then the lookup is checked on a real file below a temporary machine root.
// ConfiguredAccountServer adds conditions on the file's owner and mode to those of the parser, and
// an override takes precedence over the file. The file tests therefore clear the override before
// they begin.
TEST(AccountServerFormatTest, ReadsOriginAndAuthorityBundle) {
    // Comments, blank lines, CRLF endings, spaces around key and value, either order of keys and a
    // last line without a newline are all accepted. 65535 is the highest port; 65536 is among the
    // refused texts below.
    const struct {
        std::string text;
        std::string origin;
        std::string caBundle;
    } cases[] = {
        {"origin=https://accounts.example.com\n", "https://accounts.example.com", ""},
        {"# the company's server\r\n  origin = https://a.example.com:8443 \r\n\nca_bundle=/etc/ca.pem\n",
         "https://a.example.com:8443", "/etc/ca.pem"},
        {"ca_bundle=/x.pem\norigin=https://127.0.0.1:1", "https://127.0.0.1:1", "/x.pem"},
        {"origin=https://[::1]:65535\n", "https://[::1]:65535", ""},
        {"origin=https://localhost\n", "https://localhost", ""},
    };
    for (const auto& c : cases) {
        const auto server = ParseAccountServerConfig(c.text);
        ASSERT_TRUE(server.has_value()) << c.text << ": " << server.error().message;
        EXPECT_EQ(server->origin, c.origin);
        EXPECT_EQ(server->caBundle, c.caBundle);
    }
}

TEST(AccountServerFormatTest, RefusesAnythingElse) {
    // The origin ends after host and port, so even a bare slash is refused, and a second origin is
    // an error rather than a replacement. The 64-letter label is one over the DNS limit of 63. The
    // last text starts with a valid line and is refused for size alone: 30 characters plus the
    // limit in spaces.
    const std::string refused[] = {
        "",
        "# nothing\n",
        "ca_bundle=/etc/ca.pem\n",
        "origin=http://accounts.example.com\n",
        "origin=HTTPS://accounts.example.com\n",
        "origin=https://accounts.example.com/\n",
        "origin=https://accounts.example.com/api\n",
        "origin=https://user@accounts.example.com\n",
        "origin=https://accounts.example.com?x\n",
        "origin=https://accounts.example.com:0\n",
        "origin=https://accounts.example.com:65536\n",
        "origin=https://accounts.example.com:\n",
        "origin=https://\n",
        "origin=https://-bad.example.com\n",
        "origin=https://a..example.com\n",
        "origin=https://[::1\n",
        "origin=https://[zz]\n",
        "origin=https://" + std::string(64, 'a') + ".com\n",
        "origin=https://a.example.com\norigin=https://b.example.com\n",
        "origin=https://a.example.com\nca_bundle=relative.pem\n",
        "origin=https://a.example.com\nca_bundle=\n",
        "origin=https://a.example.com\nport=443\n",
        "https://a.example.com\n",
        std::string("origin=https://a.example.com\n\x01"),
        "origin=https://a.example.com\n#" + std::string(kMaxAccountServerConfigBytes, ' '),
    };
    for (const std::string& text : refused) {
        const auto server = ParseAccountServerConfig(text);
        EXPECT_FALSE(server.has_value()) << text;
        // error() may be read only when there is no value, and the EXPECT above does not stop the
        // test.
        if (!server) {
            EXPECT_FALSE(server.error().message.empty());
        }
    }
}

class AccountServerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        OverrideAccountServer(std::nullopt);
        std::filesystem::create_directories(AccountServerConfigPath().parent_path());
    }
    void Write(const std::string& text, mode_t mode) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the mode changes. The mode is set separately because the umask could remove bits
        // at creation.
        std::ofstream(AccountServerConfigPath()) << text;
        ASSERT_EQ(::chmod(AccountServerConfigPath().c_str(), mode), 0);
    }

    // Must stay before machineRoot_, whose initializer uses its path. Both exist before SetUp
    // runs, so the folders are created below the temporary root.
    test::TempDir root_;
    test::ScopedEnv machineRoot_{"VORLYN_MACHINE_ROOT", root_.path().string()};
};

TEST_F(AccountServerFileTest, FileCountsOnlyWhenRootOwnsItAlone) {
    EXPECT_EQ(AccountServerConfigPath(), root_.path() / "etc/VorlYn-Remote/account-server.conf");
    EXPECT_FALSE(ConfiguredAccountServer().has_value());  // missing

    Write("origin=https://accounts.example.com\n", 0664);
    const auto groupWritable = ConfiguredAccountServer();
    ASSERT_FALSE(groupWritable.has_value());
    // As root the owner is right and the group's write bit is what is refused; for another user
    // the same file fails on its owner, which is reported first.
    EXPECT_NE(groupWritable.error().find(::geteuid() == 0 ? "group or others" : "not owned by root"),
              std::string::npos);

    Write("origin=https://accounts.example.com\n", 0644);
    if (::geteuid() != 0) GTEST_SKIP() << "a file owned by root needs the tests to run as root";
    const auto server = ConfiguredAccountServer();
    ASSERT_TRUE(server.has_value()) << server.error();
    EXPECT_EQ(server->origin, "https://accounts.example.com");

    // The file is still valid here, so the different origin shows that the override wins.
    OverrideAccountServer(AccountServer{"https://127.0.0.1:9", ""});
    EXPECT_EQ(ConfiguredAccountServer()->origin, "https://127.0.0.1:9");
    OverrideAccountServer(std::nullopt);

    // Owner and mode are right this time, so only the path in the origin can cause the refusal.
    Write("origin=https://accounts.example.com/path\n", 0644);
    EXPECT_FALSE(ConfiguredAccountServer().has_value());
}

}  // namespace
}  // namespace vorlyn::account
