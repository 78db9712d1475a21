/*
 * Exercises RequestRendezvousConnect through its effects: the line written to a fake signaling
 * connection, the ID kept in the shared set of pending targets, and the reports shown to the user.
 * The tests call ui.Pump() after the request and before they compare what the recorder holds. A
 * failed request must leave no pending target and give the same three reports whatever the cause.
 */
#include "net/connect/rendezvous_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tests/net/connect/dial_stubs.h"
#include "tests/net/connect/ui_recorder.h"
#include "tests/net/quiet_log.h"
#include "tests/support/log_capture.h"

namespace vorlyn {
namespace {

using test::FakeSignaling;
using test::LogCapture;
using test::Phase;
using test::Status;
using test::UiRecorder;

constexpr const char* kRequestedId = "123456782";

// Takes the mutex that guards the set, so it must not be called with that lock held.
bool PendingRendezvous(const std::string& id) {
    std::lock_guard lock(g_pendingRendezvousMutex);
    return g_pendingRendezvousTargets.contains(id);
}

// Whole vectors are compared, so a missing, repeated or additional report fails as well as a wrong
// text.
void ExpectFailureReport(const UiRecorder& ui) {
    EXPECT_EQ(ui.phases, (std::vector<Phase>{{6, "Could not reach the relay server."}}));
    EXPECT_EQ(ui.statuses, (std::vector<Status>{{"Cannot reach Cloud Rendezvous server. Check internet.", true}}));
    EXPECT_EQ(ui.activity, std::vector<std::string>{"\n[!] Cloud rendezvous unavailable - cannot reach server."});
}

class RendezvousRequestTest : public testing::Test {
protected:
    test::ScopedRendezvousServer server_;
};

TEST_F(RendezvousRequestTest, WritesOneLineAndRemembersTheTarget) {
    UiRecorder ui;
    FakeSignaling signaling;
    RequestRendezvousConnect(kRequestedId);
    ui.Pump();
    EXPECT_EQ(signaling.Written(), "{\"type\":\"connect_request\",\"target_id\":\"123456782\"}\n");
    EXPECT_TRUE(PendingRendezvous(kRequestedId));
    EXPECT_EQ(ui.activity, std::vector<std::string>{"[*] Sent connection request to Cloud Rendezvous for target 123456782"});
    EXPECT_TRUE(ui.phases.empty());
}

TEST_F(RendezvousRequestTest, FailedWriteForgetsTheTargetAndDropsTheConnection) {
    UiRecorder ui;
    FakeSignaling signaling;
    // The server has to be stalled before the request, so that the write itself is what fails.
    ASSERT_TRUE(signaling.StallServer());
    RequestRendezvousConnect(kRequestedId);
    ui.Pump();
    EXPECT_FALSE(PendingRendezvous(kRequestedId));
    ExpectFailureReport(ui);
    // The connection was shut down, so the signaling client's read ends and it registers again.
    EXPECT_TRUE(signaling.ServerSeesEndOfStream());
}

// There is no FakeSignaling here, so the call blocks until it gives up. The time is taken before
// Pump to measure the call alone, and must be from 2.9 to under 6 seconds.
TEST_F(RendezvousRequestTest, WithoutConnectionGivesUpAfterItsWait) {
    UiRecorder ui;
    const std::int64_t start = platform::SteadyNanoseconds();
    RequestRendezvousConnect(kRequestedId);
    const double seconds = static_cast<double>(platform::SteadyNanoseconds() - start) / 1e9;
    ui.Pump();
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 6.0);
    EXPECT_FALSE(PendingRendezvous(kRequestedId));
    ExpectFailureReport(ui);
}

// With no server set there is nothing to wait for: the dial fails at once, even over a live connection.
TEST(RendezvousRequestWithoutServerTest, FailsAtOnceWithoutWriting) {
    LogCapture log;
    UiRecorder ui;
    FakeSignaling signaling;
    // Comes after the fake connection is made, so the missing server is the only reason to fail.
    SetRendezvousServer({});
    RequestRendezvousConnect(kRequestedId);
    ui.Pump();
    EXPECT_EQ(signaling.Written(), "");
    EXPECT_FALSE(PendingRendezvous(kRequestedId));
    ExpectFailureReport(ui);
    EXPECT_TRUE(log.Contains("cannot request introduction to '123456782' - no rendezvous server is set.")) << log.Text();
}

// The ID is written into the line as it is, so a text that could break the line is refused.
TEST_F(RendezvousRequestTest, RefusesAnythingButNineDigits) {
    UiRecorder ui;
    FakeSignaling signaling;
    // The last two texts are nine characters long, so a length check alone would let the quote and
    // the newline through.
    for (const char* bad : {"12345678", "1234567890", "123 456 782", "12345678\"", "1234567\n2"}) {
        RequestRendezvousConnect(bad);
        EXPECT_FALSE(PendingRendezvous(bad)) << bad;
    }
    ui.Pump();
    EXPECT_EQ(signaling.Written(), "");
}

}  // namespace
}  // namespace vorlyn
