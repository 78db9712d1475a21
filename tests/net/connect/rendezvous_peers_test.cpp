// Two installations that LAN discovery cannot find, each in a network namespace of its own on its own
// subnet, meet through the rendezvous server running in a third namespace that joins the two links.
// When that namespace forwards, the viewer reaches the host's introduced address by direct TCP;
// when it does not, both meet on the server's relay. Needs root; skipped with the reason where
// namespaces, veth links or sysctl are not available.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::CommandResult;
using test::Contains;
using test::Installation;
using test::ReportedValue;
using test::RunCommand;

constexpr const char* kServerHostSide = "10.221.1.1";
constexpr const char* kRendezvousHostAddress = "10.221.1.2";
constexpr const char* kServerViewerSide = "10.221.2.1";
constexpr const char* kRendezvousViewerAddress = "10.221.2.2";
constexpr const char* kRendezvousHostPassword = "correct horse battery";
constexpr auto kCommandLimit = 10s;
constexpr auto kRegisterLimit = 20s;
constexpr auto kRendezvousDialLimit = 45s;
constexpr int kRendezvousDialToolSeconds = 35;
constexpr int kToolExitAccepted = 0;

// The three namespaces: S runs the server and joins A (host) and B (viewer), which lie on
// different subnets, so B's discovery broadcast never reaches A.
class RendezvousPeersTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        const auto sysctl = test::FindTool({"/usr/sbin/sysctl", "/sbin/sysctl", "/usr/bin/sysctl", "/bin/sysctl"});
        if (!sysctl) GTEST_SKIP() << "sysctl is not installed";
        sysctl_ = *sysctl;

        const std::string pid = std::to_string(::getpid());
        serverNs_ = "vorlyn-rs-" + pid;
        hostNs_ = "vorlyn-ra-" + pid;
        viewerNs_ = "vorlyn-rb-" + pid;
        for (const std::string& ns : {serverNs_, hostNs_, viewerNs_}) {
            if (const auto why = lab_.AddNamespace(ns)) GTEST_SKIP() << *why;
        }
        // Interface names have at most 15 characters.
        const std::string hostLink = "wra" + pid;
        const std::string serverHostLink = "wsa" + pid;
        const std::string viewerLink = "wrb" + pid;
        const std::string serverViewerLink = "wsb" + pid;
        if (!lab_.Ip({"link", "add", hostLink, "netns", hostNs_, "type", "veth", "peer", "name", serverHostLink,
                      "netns", serverNs_}) ||
            !lab_.Ip({"link", "add", viewerLink, "netns", viewerNs_, "type", "veth", "peer", "name", serverViewerLink,
                      "netns", serverNs_})) {
            GTEST_SKIP() << "no veth link between namespaces: " << lab_.LastError();
        }
        const auto unconfigured = lab_.Configure({
            {"-n", serverNs_, "addr", "add", std::string(kServerHostSide) + "/24", "dev", serverHostLink},
            {"-n", serverNs_, "addr", "add", std::string(kServerViewerSide) + "/24", "dev", serverViewerLink},
            {"-n", hostNs_, "addr", "add", std::string(kRendezvousHostAddress) + "/24", "dev", hostLink},
            {"-n", viewerNs_, "addr", "add", std::string(kRendezvousViewerAddress) + "/24", "dev", viewerLink},
            {"-n", serverNs_, "link", "set", "lo", "up"},
            {"-n", hostNs_, "link", "set", "lo", "up"},
            {"-n", viewerNs_, "link", "set", "lo", "up"},
            {"-n", serverNs_, "link", "set", serverHostLink, "up"},
            {"-n", serverNs_, "link", "set", serverViewerLink, "up"},
            {"-n", hostNs_, "link", "set", hostLink, "up"},
            {"-n", viewerNs_, "link", "set", viewerLink, "up"},
            {"-n", hostNs_, "route", "add", "default", "via", kServerHostSide},
            {"-n", viewerNs_, "route", "add", "default", "via", kServerViewerSide},
        });
        if (unconfigured) GTEST_SKIP() << *unconfigured;
        ready_ = true;

        server_ = std::make_unique<ChildProcess>(
            lab_.Exec(serverNs_, VORLYN_RENDEZVOUS, {"--bind", "0.0.0.0", "--log-dir", serverLogs_.path().string()}),
            ServerEnvironment());
        ASSERT_TRUE(server_->Started());
    }

    void TearDown() override {
        host_.reset();  // terminates and reaps
        server_.reset();
        const bool removed = lab_.RemoveAll();
        if (ready_) {
            EXPECT_TRUE(removed) << lab_.LastError();
        }
    }

    // Whether S routes between the host's and the viewer's subnets.
    bool SetForwarding(bool on) {
        const CommandResult result =
            RunCommand(lab_.Exec(serverNs_, sysctl_, {"-w", std::string("net.ipv4.ip_forward=") + (on ? "1" : "0")}),
                       {test::kSystemPath}, kCommandLimit);
        if (!result.Succeeded()) lastError_ = "sysctl: " + result.output;
        return result.Succeeded();
    }

    static std::vector<std::string> ServerEnvironment() {
        std::vector<std::string> env = {test::kSystemPath};
        test::AppendSanitizerOptions(env);
        return env;
    }

    // Starts the host and waits until the server has registered it; its ID.
    void StartHost() {
        host_ = std::make_unique<ChildProcess>(
            lab_.Exec(hostNs_, VORLYN_LAN_PEER, {"host", "--seconds", "120", "--rendezvous", kServerHostSide}),
            hostHome_.Environment(kRendezvousHostPassword));
        ASSERT_TRUE(host_->Started());
        ASSERT_TRUE(host_->WaitForOutput("PEER registered", kRegisterLimit)) << host_->Output();
        hostId_ = ReportedValue(host_->Output(), "PEER id ");
        ASSERT_EQ(hostId_.size(), 9u) << host_->Output();
    }

    struct DialResult {
        std::optional<int> exitCode;
        std::string output;
    };

    DialResult Dial(const std::string& target) {
        ChildProcess dial(lab_.Exec(viewerNs_, VORLYN_LAN_PEER,
                                      {"dial", target, "--seconds", std::to_string(kRendezvousDialToolSeconds),
                                       "--rendezvous", kServerViewerSide}),
                          viewerHome_.Environment(kRendezvousHostPassword));
        std::optional<int> code = dial.WaitForExit(kRendezvousDialLimit);
        if (!code) code = dial.Terminate();
        return {code, dial.FinalOutput()};
    }

    // The host's log is complete once it has ended.
    std::string StopHostAndReadLog() {
        const std::optional<int> code = host_->Terminate();
        EXPECT_EQ(code, 0) << host_->Output();
        return hostHome_.Log();
    }

    // Complete once the server has ended.
    std::string StopServerAndReadLog() {
        EXPECT_EQ(server_->Terminate(), 0) << server_->Output();
        return test::ReadFile(serverLogs_.path() / "vorlyn-rendezvous.log");
    }

    // The host logs in batches, so a line shows in its file within a few seconds.
    bool WaitForHostLog(const std::string& text, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (Contains(hostHome_.Log(), text)) return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // UDP datagrams delivered in `ns` so far, to a socket or to a closed port.
    std::optional<long long> UdpArrivals(const std::string& ns) const {
        const auto cat = test::FindTool({"/usr/bin/cat", "/bin/cat"});
        if (!cat) return std::nullopt;
        const CommandResult result =
            RunCommand(lab_.Exec(ns, *cat, {"/proc/net/snmp"}), {test::kSystemPath}, kCommandLimit);
        if (!result.Succeeded()) return std::nullopt;
        std::istringstream lines(result.output);
        std::string header;
        std::string values;
        while (std::getline(lines, header)) {
            if (!header.starts_with("Udp: ") || !std::getline(lines, values)) continue;
            std::istringstream names(header);
            std::istringstream numbers(values);
            std::string name;
            std::string number;
            long long total = 0;
            while (names >> name && numbers >> number) {
                if (name == "InDatagrams" || name == "NoPorts") total += std::stoll(number);
            }
            return total;
        }
        return std::nullopt;
    }

    struct Meeting {
        std::string sessionId;  // of the server's introduction
        std::string viewerLog;
        std::string hostLog;
        std::string serverLog;
        // UDP datagrams that arrived in the viewer's namespace from the dial to the end of the host's check.
        std::optional<long long> udpArrivals;
    };

    // Dials the host by ID from the other subnet and checks what every dial through the server shows:
    // the LAN search finds nothing, the server introduces the two, the host punches towards the
    // viewer and the host accepts the session.
    Meeting DialThroughServer() {
        Meeting meeting;
        StartHost();
        if (HasFatalFailure()) return meeting;
        const std::optional<long long> udpBefore = UdpArrivals(viewerNs_);
        const DialResult dial = Dial(hostId_);
        EXPECT_EQ(dial.exitCode, kToolExitAccepted) << dial.output << "\nhost:\n" << host_->Output();
        EXPECT_TRUE(Contains(dial.output, "PEER registered")) << dial.output;
        EXPECT_TRUE(Contains(dial.output, "PEER log [*] Searching local network for ID " + hostId_ + "..."));
        EXPECT_TRUE(Contains(dial.output, "PEER phase 2 No local reply - trying the relay.")) << dial.output;
        EXPECT_FALSE(Contains(dial.output, "Found device on local LAN")) << dial.output;
        EXPECT_TRUE(Contains(dial.output, "PEER outcome accepted")) << dial.output;
        meeting.sessionId = ReportedValue(dial.output, "PEER log [*] Received rendezvous introduction for session: ");
        const std::string& sessionId = meeting.sessionId;
        EXPECT_FALSE(sessionId.empty()) << dial.output;

        // The host's own check ends by opening its relay leg, after its punch attempt.
        EXPECT_TRUE(WaitForHostLog("[CONNECTIVITY][session " + sessionId + "] Host routing via", 15s))
            << hostHome_.Log();
        if (const auto udpAfter = UdpArrivals(viewerNs_); udpBefore && udpAfter) {
            meeting.udpArrivals = *udpAfter - *udpBefore;
        }
        meeting.viewerLog = viewerHome_.Log();
        meeting.hostLog = StopHostAndReadLog();
        meeting.serverLog = StopServerAndReadLog();
        const std::string& viewerLog = meeting.viewerLog;
        const std::string& hostLog = meeting.hostLog;
        EXPECT_TRUE(Contains(meeting.serverLog, "[RENDEZVOUS][session " + sessionId + "] Introduced"))
            << meeting.serverLog;
        EXPECT_TRUE(Contains(viewerLog, "Host check passed: this is device " + hostId_ + ".")) << viewerLog;
        EXPECT_TRUE(Contains(viewerLog, "accepted (full control)")) << viewerLog;
        EXPECT_TRUE(Contains(hostLog, "[NAT][session " + sessionId + "] starting connectivity check")) << hostLog;
        EXPECT_TRUE(Contains(hostLog, "caller dialled this computer's id (" + hostId_ + ") - host check passed."))
            << hostLog;
        EXPECT_TRUE(Contains(hostLog, "accepted by unattended password.")) << hostLog;

        // The host punches towards the address the server saw the viewer's probe come from. The viewer's
        // manager answers punches only for sessions it hosts, so no answer comes, route or not.
        EXPECT_TRUE(Contains(hostLog, "[WAN-P2P][session " + sessionId + "] Initiating UDP NAT hole punch to " +
                                          kRendezvousViewerAddress + ":"))
            << hostLog;
        EXPECT_TRUE(Contains(hostLog, "[WAN-P2P][session " + sessionId + "] UDP punch did not open a path within " +
                                          "2000 ms (likely symmetric NAT or UDP blocked) - falling back to relay."))
            << hostLog;
        return meeting;
    }

    test::NamespaceLab lab_;
    bool ready_ = false;  // every namespace, link, address and route is in place
    std::string sysctl_;
    std::string serverNs_;
    std::string hostNs_;
    std::string viewerNs_;
    std::string lastError_;  // why forwarding could not be switched
    test::TempDir serverLogs_;
    Installation hostHome_;
    Installation viewerHome_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> host_;
    std::string hostId_;
};

TEST_F(RendezvousPeersTest, IntroducedViewerReachesTheHostByDirectTcpWhereTheServerRoutes) {
    if (!SetForwarding(true)) GTEST_SKIP() << lastError_;
    const Meeting meeting = DialThroughServer();
    if (HasFatalFailure()) return;
    const std::string& sessionId = meeting.sessionId;
    const std::string& viewerLog = meeting.viewerLog;
    const std::string& hostLog = meeting.hostLog;

    EXPECT_TRUE(Contains(viewerLog, "[DIRECT-TCP][session " + sessionId + "] Connected via " + kRendezvousHostAddress +
                                        ":9876 (local)"))
        << viewerLog;
    EXPECT_FALSE(Contains(viewerLog, "routing via High-Speed VPS Relay")) << viewerLog;
    EXPECT_TRUE(Contains(hostLog, std::string("[HOST] Accepted incoming connection from ") + kRendezvousViewerAddress))
        << hostLog;
    EXPECT_TRUE(Contains(hostLog, std::string(kRendezvousViewerAddress) + " admitted as")) << hostLog;
    // The host opens its relay leg all the same; no viewer joins it.
    EXPECT_TRUE(Contains(hostLog, "[RELAY][session " + sessionId + "] Registered as HOST")) << hostLog;
    EXPECT_FALSE(Contains(meeting.serverLog, "Relay paired")) << meeting.serverLog;

    // The punch datagrams (about 40 to the viewer's UDP port and 40 to 9876) arrive.
    EXPECT_GE(meeting.udpArrivals.value_or(0), 40);
}

TEST_F(RendezvousPeersTest, IntroducedPeersMeetOnTheRelayWhereNoDirectRouteExists) {
    if (!SetForwarding(false)) GTEST_SKIP() << lastError_;
    const Meeting meeting = DialThroughServer();
    if (HasFatalFailure()) return;
    const std::string& sessionId = meeting.sessionId;
    const std::string& viewerLog = meeting.viewerLog;
    const std::string& hostLog = meeting.hostLog;

    EXPECT_TRUE(Contains(viewerLog, std::string("[CONNECT] TCP ") + kRendezvousHostAddress + ":9876 failed"))
        << viewerLog;
    EXPECT_FALSE(Contains(viewerLog, "[DIRECT-TCP]")) << viewerLog;
    EXPECT_TRUE(Contains(viewerLog, "[CONNECTIVITY][session " + sessionId +
                                        "] Direct P2P not reachable, routing via High-Speed VPS Relay TCP"))
        << viewerLog;
    EXPECT_TRUE(Contains(viewerLog, "[RELAY][session " + sessionId + "] Registered as VIEWER")) << viewerLog;
    EXPECT_TRUE(Contains(hostLog, "[RELAY][session " + sessionId + "] Registered as HOST")) << hostLog;
    EXPECT_TRUE(Contains(hostLog, std::string("[HOST] VpsRelayHost: ") + kServerHostSide + " (via relay) admitted"))
        << hostLog;
    EXPECT_FALSE(Contains(hostLog, std::string("Accepted incoming connection from ") + kRendezvousViewerAddress))
        << hostLog;

    EXPECT_TRUE(Contains(meeting.serverLog, "[RENDEZVOUS][session " + sessionId + "] Relay paired"))
        << meeting.serverLog;

    // Without a route the punch datagrams cannot reach the viewer at all.
    EXPECT_EQ(meeting.udpArrivals, 0);
}

}  // namespace
}  // namespace vorlyn
