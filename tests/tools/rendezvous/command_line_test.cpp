#include "tools/rendezvous/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::rendezvous {
namespace {

std::expected<CommandLine, std::string> Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

TEST(CommandLine, DefaultsAreTheClientsPorts) {
    const auto parsed = Parse({});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->server.bindAddress, "0.0.0.0");
    EXPECT_EQ(parsed->server.signalingPort, 9878);
    EXPECT_EQ(parsed->server.probePort, 9879);
    EXPECT_EQ(parsed->server.relayPort, 9880);
    EXPECT_FALSE(parsed->help);
}

TEST(CommandLine, EveryOptionOverridesItsDefault) {
    const auto parsed = Parse({"--bind", "::1", "--signaling-port", "0", "--probe-port", "19879", "--relay-port",
                               "65535", "--max-connections", "3", "--max-connections-per-address", "2",
                               "--new-address-reserve", "0", "--max-line-bytes", "1024", "--first-line-timeout-ms",
                               "40", "--line-timeout-ms", "50", "--idle-timeout-ms", "250", "--pair-timeout-ms", "1",
                               "--max-open-sessions", "5", "--id-introduction-burst", "6",
                               "--id-introductions-per-minute", "7", "--address-introduction-burst", "8",
                               "--address-introductions-per-minute", "9", "--target-introduction-burst", "10",
                               "--target-introductions-per-minute", "11", "--refusal-log-interval-ms", "60",
                               "--log-dir", "/tmp/rdv", "--help"});
    ASSERT_TRUE(parsed) << parsed.error();
    const ServerOptions& server = parsed->server;
    EXPECT_EQ(server.bindAddress, "::1");
    EXPECT_EQ(server.signalingPort, 0);
    EXPECT_EQ(server.probePort, 19879);
    EXPECT_EQ(server.relayPort, 65535);
    EXPECT_EQ(server.maxConnections, 3u);
    EXPECT_EQ(server.maxConnectionsPerAddress, 2u);
    EXPECT_EQ(server.newAddressReserve, 0u);
    EXPECT_EQ(server.maxLineBytes, 1024u);
    EXPECT_EQ(server.firstLineTimeoutMs, 40);
    EXPECT_EQ(server.lineTimeoutMs, 50);
    EXPECT_EQ(server.idleTimeoutMs, 250);
    EXPECT_EQ(server.pairTimeoutMs, 1);
    EXPECT_EQ(server.maxOpenSessions, 5u);
    EXPECT_EQ(server.idIntroductionBurst, 6u);
    EXPECT_EQ(server.idIntroductionsPerMinute, 7u);
    EXPECT_EQ(server.addressIntroductionBurst, 8u);
    EXPECT_EQ(server.addressIntroductionsPerMinute, 9u);
    EXPECT_EQ(server.targetIntroductionBurst, 10u);
    EXPECT_EQ(server.targetIntroductionsPerMinute, 11u);
    EXPECT_EQ(server.refusalLogIntervalMs, 60);
    EXPECT_EQ(parsed->logDir, "/tmp/rdv");
    EXPECT_TRUE(parsed->help);
}

TEST(CommandLine, BadArgumentsAreRefusedWithTheirName) {
    const struct {
        std::vector<std::string_view> args;
        std::string_view named;
    } cases[] = {
        {{"--bind", "localhost"}, "--bind"},
        {{"--bind", "10.0.0.1:80"}, "--bind"},
        {{"--relay-port", "65536"}, "--relay-port"},
        {{"--signaling-port", "-1"}, "--signaling-port"},
        {{"--probe-port", "12x"}, "--probe-port"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--max-connections-per-address", "0"}, "--max-connections-per-address"},
        {{"--new-address-reserve", "-1"}, "--new-address-reserve"},
        {{"--first-line-timeout-ms", "0"}, "--first-line-timeout-ms"},
        {{"--line-timeout-ms", "x"}, "--line-timeout-ms"},
        {{"--max-line-bytes", "10"}, "--max-line-bytes"},
        {{"--idle-timeout-ms", "0"}, "--idle-timeout-ms"},
        {{"--pair-timeout-ms", "99999999999999999999"}, "--pair-timeout-ms"},
        {{"--max-open-sessions", "0"}, "--max-open-sessions"},
        {{"--id-introduction-burst", "1000001"}, "--id-introduction-burst"},
        {{"--address-introductions-per-minute", "0"}, "--address-introductions-per-minute"},
        {{"--target-introduction-burst", "0"}, "--target-introduction-burst"},
        {{"--target-introductions-per-minute", "x"}, "--target-introductions-per-minute"},
        {{"--refusal-log-interval-ms", "-5"}, "--refusal-log-interval-ms"},
        {{"--log-dir", ""}, "--log-dir"},
        {{"--relay-port"}, "--relay-port"},
        {{"--verbose", "1"}, "unknown option --verbose"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const auto& testCase : cases) {
        const auto parsed = Parse(testCase.args);
        ASSERT_FALSE(parsed) << testCase.named;
        EXPECT_NE(parsed.error().find(testCase.named), std::string::npos) << parsed.error();
    }
}

// The server as an ordinary user: "nobody" when the test runs as root, else the test's own user.
std::vector<std::string> AsOrdinaryUser(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

TEST(CommandLine, ALogFolderThatCannotBeMadeEndsTheStartWithItsReason) {
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // others may pass, but not write
    const std::filesystem::path locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    std::ofstream(dir.path() / "file") << "x";
    ::chmod((dir.path() / "file").c_str(), 0644);
    struct Case {
        std::filesystem::path logDir;
        const char* reason;
    };
    const Case cases[] = {
        {locked / "logs", "Permission denied"},
        {dir.path() / "file" / "logs", "Not a directory"},
    };
    for (const Case& c : cases) {
        // Ports the system picks, on loopback: should the start go on after all, it meets nobody.
        const test::CommandResult run = test::RunCommand(
            AsOrdinaryUser({VORLYN_RENDEZVOUS, "--bind", "127.0.0.1", "--signaling-port", "0", "--probe-port", "0",
                            "--relay-port", "0", "--log-dir", c.logDir.string()}),
            {}, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 73) << run.output;
        EXPECT_NE(run.output.find("cannot create the log folder " + c.logDir.string()), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(c.logDir));
    }
}

}  // namespace
}  // namespace vorlyn::rendezvous
