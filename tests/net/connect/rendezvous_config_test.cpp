/*
 * Checks where the rendezvous endpoints come from, using two tables of cases. The first suite
 * hands text straight to ParseRendezvousConfig and compares either the parsed fields or part of
 * the refusal's message. The second puts a file, a stored setting, both or neither in place under
 * a temporary machine root, calls ConfiguredRendezvousServer, and checks the endpoints together
 * with the log. Each row runs as a test of its own named by its name field, so names must be
 * unique within a suite.
 */
#include "net/connect/rendezvous_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "net/connect/rendezvous_config_format.h"
#include "platform/preferences.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct TextCase {
    const char* name;
    std::string text;
    std::optional<RendezvousEndpoints> expected;  // nullopt: refused
    // Matched as a substring, so a refusal row that leaves this empty would pass with whatever
    // message comes back.
    const char* reason = "";                      // part of the refusal's message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase; without it a failing row is printed as raw bytes instead of its name.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RendezvousConfigTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(RendezvousConfigTextTest, ReadsOnlyWellFormedFiles) {
    const TextCase& c = GetParam();
    const auto parsed = ParseRendezvousConfig(c.text);
    if (!c.expected) {
        // The streamed part is evaluated only when the assertion fails, which is when parsed does
        // hold endpoints to read.
        ASSERT_FALSE(parsed.has_value()) << parsed->host;
        EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos) << parsed.error().message;
        return;
    }
    // This has to be an ASSERT: the lines after it read through parsed, which holds no endpoints
    // when parsing failed.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->host, c.expected->host);
    EXPECT_EQ(parsed->signalingPort, c.expected->signalingPort);
    EXPECT_EQ(parsed->probePort, c.expected->probePort);
    EXPECT_EQ(parsed->relayPort, c.expected->relayPort);
}

// The accepted rows include both port limits, 1 and 65535, and a last line without a newline.
// NulByte passes its length, 20, because a plain C string would end at the NUL and leave a
// well-formed file: 17 characters, a newline, the NUL and a newline. Oversized puts a comment as
// long as the whole limit after 18 bytes of good text, so only its size is wrong.
INSTANTIATE_TEST_SUITE_P(
    Texts, RendezvousConfigTextTest,
    testing::Values(
        TextCase{"HostAloneKeepsTheDefaultPorts", "host=198.51.100.7\n", RendezvousEndpoints{.host = "198.51.100.7"}},
        TextCase{"EveryKeyWithCommentsBlanksAndCrLf",
                 "# rendezvous\r\n\r\n  host = 198.51.100.7 \r\nsignaling_port=1\n\tprobe_port =65535\nrelay_port= 443",
                 RendezvousEndpoints{"198.51.100.7", 1, 65535, 443}},
        TextCase{"Empty", "", std::nullopt, "empty"},
        TextCase{"CommentsOnly", "# host=198.51.100.7\n\n", std::nullopt, "empty"},
        TextCase{"NoHost", "signaling_port=9878\n", std::nullopt, "no host line"},
        TextCase{"NotKeyValue", "host 198.51.100.7\n", std::nullopt, "line 1: not a key=value line"},
        TextCase{"UnknownKey", "host=198.51.100.7\nhots=198.51.100.8\n", std::nullopt, "line 2: unknown key"},
        TextCase{"KeyTwice", "host=198.51.100.7\nhost=198.51.100.8\n", std::nullopt, "line 2: key given twice"},
        TextCase{"HostName", "host=rendezvous.example.com\n", std::nullopt, "not a numeric IPv4 address"},
        TextCase{"HostWithPort", "host=198.51.100.7:9878\n", std::nullopt, "not a numeric IPv4 address"},
        TextCase{"ShortAddress", "host=198.51.100\n", std::nullopt, "not a numeric IPv4 address"},
        TextCase{"Ipv6Address", "host=2001:db8::7\n", std::nullopt, "not a numeric IPv4 address"},
        TextCase{"EmptyHost", "host=\n", std::nullopt, "not a numeric IPv4 address"},
        TextCase{"PortZero", "host=198.51.100.7\nrelay_port=0\n", std::nullopt, "line 2: port is not"},
        TextCase{"PortPastRange", "host=198.51.100.7\nprobe_port=65536\n", std::nullopt, "port is not"},
        TextCase{"PortNotTruncated", "host=198.51.100.7\nprobe_port=4295032832\n", std::nullopt, "port is not"},
        TextCase{"PortWithSign", "host=198.51.100.7\nsignaling_port=+9878\n", std::nullopt, "port is not"},
        TextCase{"PortWithGarbage", "host=198.51.100.7\nsignaling_port=98x\n", std::nullopt, "port is not"},
        TextCase{"NulByte", std::string("host=198.51.100.7\n\0\n", 20), std::nullopt, "control byte"},
        TextCase{"Oversized", "host=198.51.100.7\n" + std::string(kMaxRendezvousConfigBytes, '#'), std::nullopt,
                 "longer than 4096 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where an installation finds its server: the deployment's file below the machine root, then the user's
// setting, then none; every source passed over says why in the log.
struct SourceCase {
    const char* name;
    std::optional<std::string> file = std::nullopt;  // the file's content; nullopt: no file
    // Mode and owner apply only to rows that set file; the defaults describe a file that is
    // accepted.
    mode_t mode = 0644;
    uid_t owner = 0;
    std::optional<std::string> setting = std::nullopt;
    std::string expectedHost = {};  // empty: no server
    // Compared in every row, including those that end without a server, so the default must hold
    // there too.
    std::uint16_t expectedRelayPort = 9880;
    // Fragments that must all appear in the log, in no particular order.
    std::vector<std::string> logged = {};
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class RendezvousConfigSourceTest : public testing::TestWithParam<SourceCase> {
protected:
    test::ScopedHome home_;
    test::TempDir machine_;
    // Must stay below machine_: members are built in declaration order, and this initializer reads
    // that directory's path.
    test::ScopedEnv root_{"VORLYN_MACHINE_ROOT", machine_.path().string()};
};

// Only the start of the message, enough to tell whether the line was logged at all.
constexpr const char* kNoServer = "No rendezvous server is set (neither ";
// Port 443 differs from the default 9880, so the relay port shows whether the file or the setting
// was used.
constexpr const char* kGoodFile = "host=198.51.100.7\nrelay_port=443\n";

TEST_P(RendezvousConfigSourceTest, UsesTheFirstUsableSource) {
    const SourceCase& c = GetParam();
    const fs::path path = RendezvousConfigPath();
    // Stops the test before anything is written if the path does not lie below the temporary root,
    // since the steps below create files and change their owner.
    ASSERT_EQ(path, machine_.path() / "etc/VorlYn-Remote/rendezvous.conf");
    if (c.file) {
        // The file must be root's to count; only root can make it so (or give it away).
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a root-owned (or someone else's) file";
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the content is flushed and closed by the end of this
        // statement, before the mode and owner change.
        std::ofstream(path) << *c.file;
        // Set explicitly because the umask trims the mode a new file gets: under 022, a file
        // created with 0666 would end up 0644 and the writable rows would test nothing.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    }
    if (c.setting) {
        ASSERT_TRUE(platform::Preferences::Standard().SetString(kRendezvousServerSetting, *c.setting));
    }

    // Has to exist before the lookup, whose log lines are checked below.
    test::LogCapture log;
    const RendezvousEndpoints server = ConfiguredRendezvousServer();
    EXPECT_EQ(server.host, c.expectedHost);
    EXPECT_EQ(server.relayPort, c.expectedRelayPort);
    // No row sets these two ports, so they keep their defaults whichever source is used.
    EXPECT_EQ(server.signalingPort, 9878);
    EXPECT_EQ(server.probePort, 9879);
    const std::string text = log.Text();
    for (const std::string& line : c.logged) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    // Checks both directions: the line must be there when no host is expected and must be absent
    // when one is.
    EXPECT_EQ(text.find(kNoServer) != std::string::npos, c.expectedHost.empty()) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RendezvousConfigSourceTest,
    testing::Values(
        SourceCase{.name = "NothingSet",
                   .logged = {"rendezvous.conf: there is no such file."}},
        SourceCase{.name = "MissingFileFallsToTheSetting",
                   .setting = "192.0.2.44",
                   .expectedHost = "192.0.2.44",
                   .logged = {"there is no such file.",
                              "Rendezvous server 192.0.2.44 (default ports) from the setting VyRendezvousServer."}},
        SourceCase{.name = "EmptyFile", .file = "", .logged = {"rendezvous.conf: empty."}},
        SourceCase{.name = "MalformedFile",
                   .file = "host 198.51.100.7\n",
                   .setting = "192.0.2.44",
                   .expectedHost = "192.0.2.44",
                   .logged = {"rendezvous.conf: line 1: not a key=value line."}},
        SourceCase{.name = "NameInsteadOfAddress",
                   .file = "host=rendezvous.example.com\n",
                   .logged = {"line 1: host is not a numeric IPv4 address."}},
        SourceCase{.name = "WorldWritableFile",
                   .file = kGoodFile,
                   .mode = 0666,
                   .setting = "192.0.2.44",
                   .expectedHost = "192.0.2.44",
                   .logged = {"rendezvous.conf: group or others may write it."}},
        SourceCase{.name = "GroupWritableFile",
                   .file = kGoodFile,
                   .mode = 0664,
                   .logged = {"rendezvous.conf: group or others may write it."}},
        SourceCase{.name = "FileNotOwnedByRoot",
                   .file = kGoodFile,
                   .owner = kNobody,
                   .logged = {"rendezvous.conf: it is not owned by root."}},
        SourceCase{.name = "GoodFile",
                   .file = kGoodFile,
                   .expectedHost = "198.51.100.7",
                   .expectedRelayPort = 443,
                   .logged = {"Rendezvous server 198.51.100.7 (signaling 9878, probe 9879, relay 443) from "}},
        SourceCase{.name = "FileWinsOverTheSetting",
                   .file = kGoodFile,
                   .mode = 0600,
                   .setting = "192.0.2.44",
                   .expectedHost = "198.51.100.7",
                   .expectedRelayPort = 443,
                   .logged = {"rendezvous.conf."}},
        SourceCase{.name = "SettingWithAName",
                   .setting = "rendezvous.example.com",
                   .logged = {"Ignoring the setting VyRendezvousServer: not a numeric IPv4 address."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn
