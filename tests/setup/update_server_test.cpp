// The deployment's update-server file: what it may say, the port it gets, and when it counts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "setup/update_server.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::updates {
namespace {

TEST(UpdateServerFormatTest, ReadsOriginWithItsPortAndAuthorityBundle) {
    // An origin without a port gets 9881, while a given port is kept, even 443, which HTTPS would
    // imply anyway. The second case shows that a comment line, a CRLF ending and spaces around key
    // and value do no harm, the third that the last newline may be missing. The colons inside a
    // bracketed IPv6 address are not taken for a port.
    const struct {
        std::string text;
        std::string origin;
        std::string caBundle;
    } cases[] = {
        {"origin=https://updates.example.com\n", "https://updates.example.com:9881", ""},
        {"# ours\r\n origin = https://u.example.com:443 \nca_bundle=/etc/ca.pem\n", "https://u.example.com:443",
         "/etc/ca.pem"},
        {"origin=https://198.51.100.7", "https://198.51.100.7:9881", ""},
        {"origin=https://[::1]\n", "https://[::1]:9881", ""},
        {"origin=https://[::1]:8443\n", "https://[::1]:8443", ""},
    };
    for (const auto& c : cases) {
        const auto server = ParseUpdateServerConfig(c.text);
        // Stops here on a failure, since the lines below dereference the result. The message is
        // built only when the assertion fails, so error() is read only from a result that holds
        // one.
        ASSERT_TRUE(server.has_value()) << c.text << ": " << server.error();
        EXPECT_EQ(server->origin, c.origin);
        EXPECT_EQ(server->caBundle, c.caBundle);
        // None of the texts above names a token, so the default has to be filled in.
        EXPECT_EQ(server->logToken, kDefaultLogToken);
    }
    const auto named = ParseUpdateServerConfig("origin=https://u.example.com\nlog_token=site-7:Ab\n");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->logToken, "site-7:Ab");
}

TEST(UpdateServerFormatTest, RefusesAnythingElse) {
    // Each text breaks one rule, so a rule that is dropped shows up as one failing case. In the
    // last one the origin is good and the filler sits behind a `#`, so only the length can be
    // refused: 30 characters plus the limit.
    const std::string refused[] = {
        "",
        "ca_bundle=/etc/ca.pem\n",
        "origin=http://updates.example.com\n",
        "origin=https://updates.example.com/feed\n",
        "origin=https://user@updates.example.com\n",
        "origin=https://updates.example.com:0\n",
        "origin=https://a.example.com\norigin=https://b.example.com\n",
        "origin=https://a.example.com\nca_bundle=relative.pem\n",
        "origin=https://a.example.com\nport=9881\n",
        "origin=https://a.example.com\nlog_token=\n",
        "origin=https://a.example.com\nlog_token=two words\n",
        "origin=https://a.example.com\nlog_token=" + std::string(129, 't') + "\n",
        "origin=https://a.example.com\n#" + std::string(kMaxUpdateServerConfigBytes, ' '),
    };
    for (const std::string& text : refused) {
        const auto server = ParseUpdateServerConfig(text);
        EXPECT_FALSE(server.has_value()) << text;
        if (!server) {
            // A refusal has to bring a reason along. The check above does not stop the loop, so
            // error() is guarded against a text that was wrongly accepted.
            EXPECT_FALSE(server.error().empty());
        }
    }
}

TEST(UpdateServerFileTest, FileCountsOnlyWhenRootOwnsItAlone) {
    test::TempDir root;
    test::ScopedEnv machineRoot("VORLYN_MACHINE_ROOT", root.path().string());
    // An override takes precedence over the file, as the end of this test shows, so it has to be
    // cleared for the file to be read.
    OverrideUpdateServer(std::nullopt);
    const std::filesystem::path file = root.path() / "etc/VorlYn-Remote/update-server.conf";
    EXPECT_FALSE(ConfiguredUpdateServer().has_value());  // missing
    EXPECT_FALSE(UpdateServerConfigured());

    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "origin=https://updates.example.com\n";
    // 0664 is 0644 plus write permission for the group. It is set with chmod because the mode of a
    // newly created file depends on the umask. When the tests run as root, this bit is the only
    // thing wrong with the file.
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    EXPECT_FALSE(ConfiguredUpdateServer().has_value());
    EXPECT_TRUE(UpdateServerConfigured());  // there, though unusable: its failure is for the user to see

    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The file belongs to whoever runs the tests, so the accepting half can only be checked as
    // root. No override is set at this point, so skipping leaves nothing to undo.
    if (::geteuid() != 0) GTEST_SKIP() << "a file owned by root needs the tests to run as root";
    const auto server = ConfiguredUpdateServer();
    ASSERT_TRUE(server.has_value()) << server.error();
    EXPECT_EQ(server->origin, "https://updates.example.com:9881");

    OverrideUpdateServer(UpdateServer{"https://127.0.0.1:9", ""});
    EXPECT_EQ(ConfiguredUpdateServer()->origin, "https://127.0.0.1:9");
    // The override is not tied to an object in this test, so it would otherwise stay in force for
    // later tests.
    OverrideUpdateServer(std::nullopt);
}

}  // namespace
}  // namespace vorlyn::updates
