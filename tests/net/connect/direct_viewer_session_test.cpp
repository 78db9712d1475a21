#include "net/connect/direct_viewer_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "managed/managed_access.h"
#include "net/connect/dial_generation.h"
#include "net/connect/dial_intent.h"
#include "net/connect/route_handoff.h"
#include "tests/net/connect/host_end.h"
#include "tests/net/connect/installed_handlers.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::HostEnd;
using test::Phase;
using test::UiRecorder;

constexpr const char* kTargetId = "123456782";
constexpr std::uint32_t kIdNumber = 123456782;
constexpr const char* kOtherTargetId = "987654325";
constexpr const char* kPassword = "typed secret";
constexpr const char* kLabel = "10.0.0.9";
constexpr int kCheckTimeoutMs = 2000;
const Phase kChecking{3, "Checking the remote computer."};

std::string PendingPassword() {
    std::lock_guard lock(g_pendingTargetMutex);
    return g_nextDialPassword;
}

class DirectSessionTest : public testing::Test {
protected:
    void SetUp() override {
        BeginDial(kTargetId);
        SetNextDialPassword(kPassword);
        SetNextDialPasswordTyped(true);
    }
    void TearDown() override {
        SetNextDialPassword("");
        SetNextDialPasswordTyped(false);
        g_nextDialIsMeeting = false;
    }

    static bool Start(HostEnd& host, ConnectionHistory::Outcome outcome = ConnectionHistory::kDirect,
                      const std::string& expectedId = kTargetId) {
        return StartDirectTcpViewerSession(host.TakeViewerFd(), kLabel, outcome, expectedId, kCheckTimeoutMs);
    }

    // Asserts that the host's end saw the viewer hang up after nothing but what `opened` allows.
    static void ExpectClosedWithoutSession(HostEnd& host, bool opened) {
        bool ended = false;
        const HostEnd::Seen seen = host.Finish(3s, ended);
        EXPECT_TRUE(ended) << "the viewer kept the route open";
        EXPECT_EQ(seen.silentClose, !opened);
        EXPECT_EQ(seen.handshake, opened);
        EXPECT_FALSE(seen.identity) << "the viewer opened a session on a route it dropped";
    }

    // Waits for the receive loop's last word on the session the host end declined, so nothing of it
    // reaches the next test.
    void AwaitSessionEnd() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::ranges::count(ui_.phases, 6, &Phase::phase) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            ui_.Pump();
        }
        EXPECT_EQ(std::ranges::count(ui_.phases, 6, &Phase::phase), 1) << "the receive loop did not end";
    }

    test::ScopedHome home_;
    test::InstalledHandlers handlers_;
    UiRecorder ui_;
};

// Routes for an ID the user no longer dials end before a single byte is sent.
TEST_F(DirectSessionTest, RouteForAnotherDialIsClosedWithoutAWord) {
    for (const char* pending : {kOtherTargetId, "127.0.0.1", "12345678"}) {
        SCOPED_TRACE(pending);
        BeginDial(pending);
        HostEnd host(kIdNumber);
        EXPECT_FALSE(Start(host));
        ExpectClosedWithoutSession(host, false);
    }
    ui_.Pump();
    EXPECT_TRUE(ui_.phases.empty());
    EXPECT_EQ(PendingPassword(), kPassword);
}

// The same digits typed another way are the same dial.
TEST_F(DirectSessionTest, PendingTargetWithLettersAroundTheIdIsTheSameDial) {
    BeginDial("id 123-456-782");
    HostEnd host(kIdNumber);
    std::jthread route([&] { Start(host); });
    ASSERT_TRUE(host.WaitForHandshake(5s));
    host.Release();
    route.join();
    EXPECT_EQ(host.WaitForPassword(5s), kPassword);
    EXPECT_EQ(PendingPassword(), "");
    AwaitSessionEnd();
}

struct ChangeCase {
    const char* name;
    const char* dialledMeanwhile;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class StaleRouteTest : public DirectSessionTest, public testing::WithParamInterface<ChangeCase> {};

// A new dial while the route was being checked makes the checked route stale: it is closed after
// the check, before any identity or password record, and the intent stays for the new dial.
TEST_P(StaleRouteTest, DialChangedDuringTheCheckClosesTheRoute) {
    HostEnd host(kIdNumber);
    bool started = true;
    std::jthread route([&] { started = Start(host); });
    ASSERT_TRUE(host.WaitForHandshake(5s));
    BeginDial(GetParam().dialledMeanwhile);
    host.Release();
    route.join();

    EXPECT_FALSE(started);
    ExpectClosedWithoutSession(host, true);
    ui_.Pump();
    EXPECT_EQ(ui_.phases, std::vector<Phase>{kChecking});
    EXPECT_TRUE(ui_.activity.empty());
    EXPECT_EQ(PendingPassword(), kPassword);
}

INSTANTIATE_TEST_SUITE_P(Table, StaleRouteTest,
                         testing::Values(ChangeCase{"OtherTarget", kOtherTargetId},
                                         ChangeCase{"SameTargetDialledAgain", kTargetId}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Two routes of one dial verify at the same moment: one session takes the dial's intent, the other
// route is closed instead of opening a second session without it. A route that arrives later for
// the same dial is closed before its check.
TEST_F(DirectSessionTest, OnlyOneVerifiedRoutePerDial) {
    test::LogCapture log;
    std::array<HostEnd, 2> hosts{HostEnd(kIdNumber), HostEnd(kIdNumber)};
    std::array<bool, 2> started{};
    std::array<std::jthread, 2> routes;
    for (std::size_t i = 0; i < 2; ++i) routes[i] = std::jthread([&, i] { started[i] = Start(hosts[i]); });
    for (HostEnd& host : hosts) ASSERT_TRUE(host.WaitForHandshake(5s));
    for (HostEnd& host : hosts) host.Release();
    for (std::jthread& route : routes) route.join();

    ASSERT_NE(started[0], started[1]) << "exactly one route may open the session";
    HostEnd& winner = hosts[started[0] ? 0 : 1];
    HostEnd& loser = hosts[started[0] ? 1 : 0];
    ExpectClosedWithoutSession(loser, true);
    // The dial's typed password went with the one session.
    EXPECT_EQ(winner.WaitForPassword(5s), kPassword);
    EXPECT_EQ(PendingPassword(), "");
    EXPECT_TRUE(log.Contains("already has its session; closing the extra route"));

    HostEnd late(kIdNumber);
    EXPECT_FALSE(Start(late));
    ExpectClosedWithoutSession(late, false);

    AwaitSessionEnd();
    EXPECT_EQ(std::ranges::count(ui_.phases, kChecking), 2);
}

TEST_F(DirectSessionTest, BlockedAccessSendsNothing) {
    managedaccess::SetRuntimeBlocked(true);
    HostEnd host(kIdNumber);
    EXPECT_FALSE(Start(host));
    managedaccess::SetRuntimeBlocked(false);
    ExpectClosedWithoutSession(host, false);
    ui_.Pump();
    EXPECT_EQ(ui_.phases, (std::vector<Phase>{{6, "Your administrator has blocked remote access on this computer."}}));
}

// The route goes to the installed sink with the dial intent it took; a sink that declines leaves
// the socket to the connect road, which closes it.
TEST_F(DirectSessionTest, DecliningSinkGetsTheRouteAndTheSocketIsClosed) {
    std::optional<VerifiedViewerRoute> handed;
    SetViewerRouteSink([&handed](VerifiedViewerRoute route) {
        handed = std::move(route);
        return false;
    });
    HostEnd host(kIdNumber);
    std::jthread route([&] { EXPECT_FALSE(Start(host)); });
    ASSERT_TRUE(host.WaitForHandshake(5s));
    host.Release();
    route.join();

    ExpectClosedWithoutSession(host, true);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->label, kLabel);
    EXPECT_EQ(handed->outcome, ConnectionHistory::kDirect);
    EXPECT_EQ(handed->handshake.status, MacViewerHandshakeStatus::kVerified);
    EXPECT_TRUE(handed->handshake.hostCheckPassed);
    EXPECT_EQ(handed->target, kTargetId);
    EXPECT_EQ(handed->dialPassword, kPassword);
    EXPECT_TRUE(handed->passwordTyped);
    EXPECT_FALSE(handed->directCall || handed->conversation || handed->meetingRoomRemote);
    EXPECT_GT(handed->sessionId, 0u);
    EXPECT_EQ(PendingPassword(), "") << "the intent went with the route";
}

// Without a sink nothing can take a session: the route is closed before a byte is sent, and logged.
TEST_F(DirectSessionTest, WithoutASinkTheRouteIsClosedAndLogged) {
    test::LogCapture log;
    SetViewerRouteSink(nullptr);
    HostEnd host(kIdNumber);
    EXPECT_FALSE(Start(host));
    ExpectClosedWithoutSession(host, false);
    EXPECT_TRUE(log.Contains("No viewer session start is installed; closing the route 10.0.0.9."));
    ui_.Pump();
    EXPECT_TRUE(ui_.phases.empty());
    EXPECT_EQ(PendingPassword(), kPassword);
}

struct FailedCheckCase {
    const char* name;
    ConnectionHistory::Outcome outcome;
    std::string expectedId;
    std::string pending;
    bool meetingJoin;
    std::vector<Phase> phases;
};

void PrintTo(const FailedCheckCase& c, std::ostream* out) { *out << c.name; }

class FailedCheckTest : public DirectSessionTest, public testing::WithParamInterface<FailedCheckCase> {};

// A failed check hands over to the next route when one remains, and otherwise ends the dial.
TEST_P(FailedCheckTest, SaysWhetherAnotherRouteRemains) {
    const FailedCheckCase& c = GetParam();
    BeginDial(c.pending);
    g_nextDialIsMeeting = c.meetingJoin;
    std::array<int, 2> fds{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    ::close(fds[0]);  // the host hangs up at once
    EXPECT_FALSE(StartDirectTcpViewerSession(fds[1], kLabel, c.outcome, c.expectedId, kCheckTimeoutMs));
    ui_.Pump();
    EXPECT_EQ(ui_.phases, c.phases);
    EXPECT_EQ(PendingPassword(), kPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedCheckTest,
    testing::Values(
        FailedCheckCase{"DirectRouteOfAnId", ConnectionHistory::kDirect, kTargetId, kTargetId, false,
                        {kChecking, {2, "Trying another connection route."}}},
        FailedCheckCase{"TypedAddress", ConnectionHistory::kDirect, "", "127.0.0.1", false,
                        {kChecking, {6, "Could not secure that connection. Try the device ID for automatic fallback."}}},
        FailedCheckCase{"MeetingJoinByAddress", ConnectionHistory::kDirect, "", "127.0.0.1", true,
                        {kChecking, {2, "Trying another connection route."}}},
        FailedCheckCase{"Relay", ConnectionHistory::kViaServer, kTargetId, kTargetId, false,
                        {{3, "Checking the connection through the server."},
                         {6, "The remote computer did not complete the secure connection through the server. "
                             "Try again."}}}),
    [](const testing::TestParamInfo<FailedCheckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlyn
