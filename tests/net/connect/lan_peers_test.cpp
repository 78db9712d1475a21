// Two installations on two network namespaces joined by a veth link: one hosts, the other dials
// it by ID (found by the discovery broadcast) or by address, and the session is verified and
// authorised end to end. Needs root; skipped with the reason where namespaces cannot be made.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/device_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/netns.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Contains;
using test::Installation;
using test::ReportedValue;

constexpr const char* kHostAddress = "10.213.77.1";
constexpr const char* kViewerAddress = "10.213.77.2";
constexpr const char* kHostPassword = "correct horse battery";
constexpr auto kHostStartLimit = 20s;
constexpr auto kDialLimit = 30s;
constexpr int kDialToolSeconds = 20;

// The tool's exit codes.
constexpr int kExitAccepted = 0;
constexpr int kExitRefused = 2;
constexpr int kExitDialFailed = 3;

class LanPeersTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        const std::string pid = std::to_string(::getpid());
        hostNs_ = "vorlyn-host-" + pid;
        viewerNs_ = "vorlyn-view-" + pid;
        if (const auto why = lab_.AddLinkedPair(hostNs_, kHostAddress, viewerNs_, kViewerAddress, "vl")) {
            GTEST_SKIP() << *why;
        }
        ready_ = true;
    }

    void TearDown() override {
        host_.reset();  // terminates and reaps
        const bool removed = lab_.RemoveAll();
        if (ready_) {
            EXPECT_TRUE(removed) << lab_.LastError();
        }
    }

    std::vector<std::string> InNamespace(const std::string& ns, const std::vector<std::string>& toolArgs) const {
        return lab_.Exec(ns, VORLYN_LAN_PEER, toolArgs);
    }

    // Starts the host and waits until it can be dialled; its ID and grouped ID.
    void StartHost() { StartHostIn(hostHome_, kHostPassword, {}); }

    void StartHostIn(const Installation& home, const std::string& password, const std::vector<std::string>& extra) {
        std::vector<std::string> toolArgs{"host", "--seconds", "120"};
        toolArgs.insert(toolArgs.end(), extra.begin(), extra.end());
        host_ = std::make_unique<ChildProcess>(InNamespace(hostNs_, toolArgs), home.Environment(password));
        runningHome_ = &home;
        ASSERT_TRUE(host_->Started());
        ASSERT_TRUE(host_->WaitForOutput("PEER ready", kHostStartLimit)) << host_->Output();
        hostId_ = ReportedValue(host_->Output(), "PEER id ");
        hostDisplayId_ = ReportedValue(host_->Output(), "PEER display-id ");
        ASSERT_EQ(hostId_.size(), 9u) << host_->Output();
    }

    struct DialResult {
        std::optional<int> exitCode;
        std::string output;
        std::chrono::milliseconds took;
    };

    DialResult Dial(const std::string& target, const std::string& password,
                    const std::vector<std::string>& extra = {}) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> toolArgs{"dial", target, "--seconds", std::to_string(kDialToolSeconds)};
        toolArgs.insert(toolArgs.end(), extra.begin(), extra.end());
        ChildProcess dial(InNamespace(viewerNs_, toolArgs), viewerHome_.Environment(password));
        std::optional<int> code = dial.WaitForExit(kDialLimit);
        if (!code) code = dial.Terminate();
        return {code, dial.FinalOutput(),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

    // The host's log is complete once it has ended.
    std::string StopHostAndReadLog() {
        const std::optional<int> code = host_->Terminate();
        EXPECT_EQ(code, 0) << host_->Output();
        return runningHome_->Log();
    }

    test::NamespaceLab lab_;
    bool ready_ = false;  // every namespace, link and address is in place
    std::string hostNs_;
    std::string viewerNs_;
    Installation hostHome_;
    Installation viewerHome_;
    std::unique_ptr<ChildProcess> host_;
    const Installation* runningHome_ = &hostHome_;
    std::string hostId_;
    std::string hostDisplayId_;
};

TEST_F(LanPeersTest, DialByIdFindsTheHostByBroadcastAndIsAccepted) {
    StartHost();
    // Typed as shown on the host's dashboard, in groups.
    const DialResult dial = Dial(hostDisplayId_, kHostPassword);
    ASSERT_EQ(dial.exitCode, kExitAccepted) << dial.output;
    EXPECT_TRUE(Contains(dial.output, "PEER log [*] Searching local network for ID " + hostId_ + "..."));
    EXPECT_TRUE(Contains(dial.output, std::string("PEER log [+] Found device on local LAN (") + kHostAddress +
                                          "). Connecting..."));
    EXPECT_TRUE(Contains(dial.output, "PEER phase 3 Checking the remote computer."));
    EXPECT_TRUE(Contains(dial.output, "PEER outcome accepted"));

    const std::string viewerLog = viewerHome_.Log();
    EXPECT_TRUE(Contains(viewerLog, "[SECURE] CLIENT-PROBE: encrypted session established")) << viewerLog;
    EXPECT_TRUE(Contains(viewerLog, "Host check passed: this is device " + hostId_ + ".")) << viewerLog;
    EXPECT_TRUE(Contains(viewerLog, std::string("Starting verified direct viewer session to ") + kHostAddress))
        << viewerLog;
    EXPECT_TRUE(Contains(viewerLog, std::string("accepted (full control)"))) << viewerLog;

    ASSERT_TRUE(host_->WaitForOutput(std::string("session with ") + kViewerAddress + " ended after", 10s))
        << host_->Output();
    const std::string hostLog = StopHostAndReadLog();
    EXPECT_TRUE(Contains(hostLog, std::string("[HOST] Accepted incoming connection from ") + kViewerAddress));
    EXPECT_TRUE(Contains(hostLog, "caller dialled this computer's id (" + hostId_ + ") - host check passed."))
        << hostLog;
    EXPECT_TRUE(Contains(hostLog, "accepted by unattended password.")) << hostLog;
    EXPECT_TRUE(Contains(hostLog, std::string(kViewerAddress) + " admitted as")) << hostLog;
}

// The viewer keeps the key an ID first proved itself with. The same installation started again shows the same key;
// another one answering for that ID (registered first, say) is stopped before the typed password goes out, until
// the person trusts its key.
TEST_F(LanPeersTest, AnotherInstallationAnsweringForAKnownIdGetsNoPasswordUntilItsKeyIsTrusted) {
    StartHost();
    const std::string victimId = hostId_;
    ASSERT_EQ(Dial(victimId, kHostPassword).exitCode, kExitAccepted);
    StopHostAndReadLog();
    StartHost();
    const DialResult again = Dial(victimId, kHostPassword);
    ASSERT_EQ(again.exitCode, kExitAccepted) << "a restarted host keeps its key\n" << again.output;
    StopHostAndReadLog();

    Installation squatterHome;
    constexpr const char* kSquatterPassword = "squatter's own";
    StartHostIn(squatterHome, kSquatterPassword, {"--claim-id", victimId});
    ASSERT_EQ(hostId_, victimId);
    const DialResult stopped = Dial(victimId, kHostPassword);
    EXPECT_EQ(stopped.exitCode, kExitDialFailed) << stopped.output;
    EXPECT_TRUE(Contains(stopped.output, "PEER host-key question " + victimId)) << stopped.output;
    EXPECT_TRUE(Contains(stopped.output, "is not the one you connected to before. No password was sent."))
        << stopped.output;
    const DialResult trusted = Dial(victimId, kSquatterPassword, {"--trust-new-key"});
    EXPECT_TRUE(Contains(trusted.output, "PEER host-key trusted")) << trusted.output;
    const DialResult accepted = Dial(victimId, kSquatterPassword);
    EXPECT_EQ(accepted.exitCode, kExitAccepted) << "the trusted key is let through\n" << accepted.output;

    const std::string squatterLog = StopHostAndReadLog();
    EXPECT_TRUE(Contains(squatterLog, "caller dialled this computer's id (" + victimId + ") - host check passed."))
        << squatterLog;
    EXPECT_FALSE(Contains(squatterLog, "refused - wrong unattended password")) << "a password reached the squatter\n"
                                                                                 << squatterLog;
}

TEST_F(LanPeersTest, DialByAddressIsAcceptedWithoutHostCheck) {
    StartHost();
    const DialResult dial = Dial(kHostAddress, kHostPassword);
    ASSERT_EQ(dial.exitCode, kExitAccepted) << dial.output;
    EXPECT_TRUE(Contains(dial.output, std::string("PEER log [*] Connecting directly to IP ") + kHostAddress + "..."));
    EXPECT_FALSE(Contains(dial.output, "Searching local network"));

    const std::string viewerLog = viewerHome_.Log();
    EXPECT_TRUE(Contains(viewerLog, "[SECURE] CLIENT-PROBE: encrypted session established")) << viewerLog;
    EXPECT_FALSE(Contains(viewerLog, "Host check passed")) << viewerLog;

    const std::string hostLog = StopHostAndReadLog();
    EXPECT_TRUE(Contains(hostLog, "accepted by unattended password.")) << hostLog;
    EXPECT_FALSE(Contains(hostLog, "host check passed")) << hostLog;
}

TEST_F(LanPeersTest, WrongPasswordIsRefusedWithReasonTwo) {
    StartHost();
    const DialResult dial = Dial(hostId_, "not the password");
    ASSERT_EQ(dial.exitCode, kExitRefused) << dial.output;
    EXPECT_TRUE(Contains(dial.output, "PEER outcome refused reason 2")) << dial.output;
    EXPECT_TRUE(Contains(dial.output, "PEER phase 6 Wrong password for that PC.")) << dial.output;

    const std::string hostLog = StopHostAndReadLog();
    EXPECT_TRUE(Contains(hostLog, "refused - wrong unattended password or access code.")) << hostLog;
    EXPECT_TRUE(Contains(hostLog, "was not admitted (reason 2)")) << hostLog;
}

TEST_F(LanPeersTest, IdNoHostAnswersEndsWithTheRelayMessage) {
    StartHost();
    // A well-formed ID that is not the host's.
    const std::uint32_t base = hostId_ == "123456782" ? 12345679 : 12345678;
    const std::string otherId =
        std::to_string(base * 10 + identity::DeviceIdentityManager::GenerateLuhnChecksum(base));

    const DialResult dial = Dial(otherId, kHostPassword);
    ASSERT_EQ(dial.exitCode, kExitDialFailed) << dial.output;
    EXPECT_TRUE(Contains(dial.output, "PEER phase 2 No local reply - trying the relay.")) << dial.output;
    EXPECT_TRUE(Contains(dial.output, "PEER outcome failed Could not reach the relay server.")) << dial.output;
    // 200 ms on the LAN, and no rendezvous server is set, so the request to one fails at once: well short of the
    // connect road's longer waits, with room for the start of the tool on a loaded machine.
    EXPECT_LT(dial.took, 30s);

    const std::string hostLog = StopHostAndReadLog();
    EXPECT_FALSE(Contains(hostLog, "Accepted incoming connection")) << hostLog;
}

// An address without a route fails at once, and nothing leaves the namespace.
TEST_F(LanPeersTest, AddressWithoutRouteIsReportedUnreachable) {
    const DialResult dial = Dial("1.2", kHostPassword);
    ASSERT_EQ(dial.exitCode, kExitDialFailed) << dial.output;
    EXPECT_TRUE(Contains(dial.output,
                         "PEER outcome failed Could not reach that address. Try the device ID for automatic fallback."))
        << dial.output;
}

}  // namespace
}  // namespace vorlyn
