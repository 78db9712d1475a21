// Recovery of a lost viewer session, driven tick by tick with a scripted clock, a scripted connect card and dials
// that are only noted.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connect/dial_intent.h"
#include "tests/viewer/scripted_recovery_ui.h"
#include "viewer/recovery_record.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

// Drives the recovery of session 41 by hand: nothing here waits for real time. SetUp hands the
// recovery code a UI, a clock and a dialer that all live in the fixture; RunUntil then advances
// now_ in half-second steps and calls TickViewerRecoveries, which may call the dialer. The dialer
// only appends to dials_ and moves the card to phase 2, so the fixture itself decides when and at
// which phase a dial fails. Tests begin a recovery first, then tick or press an overlay button,
// and read back dials_, the overlay and the copied record.
constexpr const char* kRecoveryTarget = "10.20.30.40";
constexpr const char* kAcceptedPassword = "accepted once";

// Locks the mutex itself, so a caller must not already hold it. The dialer calls this at the
// moment of dialling, because the pending password is shared state that a later dial can replace.
std::string PendingDialPassword() {
    std::lock_guard lock(g_pendingTargetMutex);
    return g_nextDialPassword;
}

class ViewerRecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        SetRecoveryUi(&ui_);
        SetRecoveryClock([this] { return now_; });
        SetRecoveryDialer([this](const std::string& target) {
            dials_.push_back({target, Elapsed(), PendingDialPassword()});
            ui_.DialReached(2);
        });
        // Registered without a socket and left idle: a test starts the recovery itself with
        // BeginViewerRecovery(41, ...), so it can change the session or the card first.
        lost_ = Register(41, false);
    }

    void TearDown() override {
        // Recoveries end while the UI, clock and dialer are still installed. The second loop takes
        // a fresh snapshot, since ending a recovery may already have unregistered sessions.
        for (const auto& session : ViewerSessionsSnapshot()) EndViewerRecovery(session->id);
        for (const auto& session : ViewerSessionsSnapshot()) RemoveViewerSession(session.get());
        // The hooks capture this fixture or point at its members, so they must be gone before it
        // is destroyed.
        SetRecoveryDialer({});
        SetRecoveryClock({});
        SetRecoveryUi(nullptr);
        for (const int fd : fds_) ::close(fd);
    }

    // A registered session to kRecoveryTarget: the lost one (its socket closed) or a live one.
    std::shared_ptr<ViewerSession> Register(std::uint64_t id, bool connected, bool accepted = true) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->dialTarget = kRecoveryTarget;
        session->label = kRecoveryTarget;
        session->passwordInUse = kAcceptedPassword;
        session->accepted.store(accepted);
        if (connected) {
            int pair[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            // The test keeps the peer end open until TearDown, so the live session does not see
            // its connection end. The other end goes to the session through AdoptSocket.
            fds_.push_back(pair[1]);
            session->AdoptSocket(pair[0]);
            sockets_.push_back(session);
        }
        AddViewerSession(session);
        return session;
    }

    double Elapsed() const { return std::chrono::duration<double>(now_ - start_).count(); }

    // Ticks every 0.5 s until `until` seconds after the start; a dial in flight fails at the next tick.
    void RunUntil(double until, int failedAt = 2) {
        // The small tolerance keeps a rounding error in the double from adding one more tick when
        // `until` has just been reached.
        while (Elapsed() + 1e-9 < until) {
            now_ += 500ms;
            if (ui_.phase == 2) {
                // The phase is set to the failing step before the failure is reported, so the
                // recovery can tell an unreachable PC (2) from a refusal while authorising (4).
                ui_.phase = failedAt;
                ui_.DialReached(6);
            }
            TickViewerRecoveries();
        }
    }

    const RecoveryOverlayContent& Overlay() {
        static const RecoveryOverlayContent none;
        const RecoveryOverlayContent* overlay = ui_.Overlay(41);
        // A missing overlay is recorded as a failure, and the empty content is returned so that
        // the test can go on without dereferencing null.
        EXPECT_NE(overlay, nullptr);
        return overlay != nullptr ? *overlay : none;
    }

    struct DialSeen {
        std::string target;
        double at;
        std::string password;
    };

    test::ScriptedRecoveryUi ui_;
    RecoveryClock::time_point start_ = RecoveryClock::time_point(1000s);
    // Initialised from start_, so it must stay declared after it.
    RecoveryClock::time_point now_ = start_;
    std::vector<DialSeen> dials_;
    std::shared_ptr<ViewerSession> lost_;
    std::vector<std::shared_ptr<ViewerSession>> sockets_;
    std::vector<int> fds_;
};

TEST_F(ViewerRecoveryTest, LostLinkRedialsOnTheScheduleUntilTheTimeLimit) {
    BeginViewerRecovery(41, 0);
    ASSERT_TRUE(ViewerRecoveryActive(41));
    EXPECT_EQ(Overlay().title, "Connection lost");
    EXPECT_TRUE(ui_.splashEnded.contains(41));
    RunUntil(200);

    // Each failed attempt ends one tick after it started; the waits after it are 3, 5, 10, 15 and then 30 s.
    const std::vector<double> expected = {1.0, 4.5, 10.0, 20.5, 36.0, 66.5, 97.0, 127.5, 158.0};
    // Worked through: the dial at 1.0 fails at the 1.5 tick, and 3 s later gives 4.5; that one
    // fails at 5.0, and 5 s later gives 10.0. After 158.0 the next would be due at 188.5, still
    // inside the 200 s run, so its absence shows the time limit at work.
    std::vector<double> starts;
    for (const DialSeen& dial : dials_) {
        starts.push_back(dial.at);
        EXPECT_EQ(dial.target, kRecoveryTarget);
        EXPECT_EQ(dial.password, kAcceptedPassword);
    }
    // Exact comparison of doubles works here because all times are multiples of 0.5 s, which a
    // double holds without rounding.
    EXPECT_EQ(starts, expected);
    Recovery record;
    // Giving up keeps the record and the overlay; the session stays in recovery so that the user
    // can still choose what to do.
    ASSERT_TRUE(CopyViewerRecovery(41, record));
    EXPECT_TRUE(record.gaveUp);
    EXPECT_EQ(Overlay().title, "Could not reconnect");
    EXPECT_EQ(Overlay().detail, "The remote PC is not reachable. Check that it is on and online.");
    EXPECT_FALSE(Overlay().busy);
    EXPECT_EQ(ui_.phase, 0) << "the connect card is reset when recovery gives up";
}

TEST_F(ViewerRecoveryTest, CountdownShowsTheWholeSecondsLeftPlusOne) {
    struct Case {
        std::chrono::milliseconds left;
        bool inFlight;
        std::string detail;
    };
    // With 2500 ms left, two whole seconds plus one gives 3; exactly 1000 ms gives 2. Under one
    // second the countdown is dropped, which also covers an overdue attempt with negative time
    // left. An attempt in flight shows its number instead of a countdown.
    const Case cases[] = {
        {2500ms, false, "Trying again in 3 s"}, {1000ms, false, "Trying again in 2 s"},
        {400ms, false, "Reconnecting"},          {-200ms, false, "Reconnecting"},
        {0ms, true, "Reconnecting (attempt 2)"},
    };
    for (const Case& c : cases) {
        Recovery record;
        record.autoRetry = true;
        record.attempts = 2;
        record.attemptInFlight = c.inFlight;
        record.nextAttemptAt = now_ + c.left;
        const RecoveryOverlayTexts texts = DescribeRecovery(record, now_, 0);
        EXPECT_EQ(texts.detail, c.detail) << c.left.count();
        EXPECT_EQ(texts.primary, "Reconnect now");
        EXPECT_EQ(texts.secondary, "Close");
    }
}

TEST_F(ViewerRecoveryTest, NewAcceptedSessionToTheTargetReplacesTheOldTab) {
    BeginViewerRecovery(41, 0);
    RunUntil(1.0);
    ASSERT_EQ(dials_.size(), 1u);
    const std::shared_ptr<ViewerSession> fresh = Register(42, true, false);
    // The clock is moved by hand rather than with RunUntil, which would make the dial in flight
    // fail at this tick.
    now_ += 500ms;
    TickViewerRecoveries();
    EXPECT_TRUE(ViewerRecoveryActive(41)) << "a session the host has not accepted yet does not end the recovery";

    fresh->accepted.store(true);
    now_ += 500ms;
    TickViewerRecoveries();
    EXPECT_FALSE(ViewerRecoveryActive(41));
    EXPECT_EQ(ui_.Overlay(41), nullptr);
    EXPECT_TRUE(ui_.detached.contains(41));
    EXPECT_FALSE(ui_.detached.contains(42));
    EXPECT_EQ(ViewerSessionById(41), nullptr);
    EXPECT_EQ(ViewerSessionById(42), fresh);
}

TEST_F(ViewerRecoveryTest, AnnouncedCloseWaitsForReconnect) {
    BeginViewerRecovery(41, 2);
    EXPECT_EQ(Overlay().title, "The remote PC closed VorlYn-Remote");
    EXPECT_EQ(Overlay().detail, "Reconnect once it is open again.");
    ASSERT_TRUE(Overlay().primary);
    EXPECT_EQ(Overlay().primary->label, "Reconnect");
    RunUntil(60);
    EXPECT_TRUE(dials_.empty());

    ASSERT_TRUE(ui_.Press(41, 0));
    // The press dials at once, without a tick, and counts as attempt 1 because the 60 s of waiting
    // made none.
    ASSERT_EQ(dials_.size(), 1u);
    EXPECT_EQ(dials_[0].at, 60.0);
    EXPECT_EQ(Overlay().detail, "Reconnecting (attempt 1)");
}

TEST_F(ViewerRecoveryTest, RefusedAtAuthorisingGivesUpAndTryAgainAsksForAPassword) {
    BeginViewerRecovery(41, 0);
    RunUntil(2.0, 4);  // the first attempt fails at the authorising step
    Recovery record;
    ASSERT_TRUE(CopyViewerRecovery(41, record));
    EXPECT_TRUE(record.gaveUp);
    EXPECT_EQ(Overlay().detail, "The remote PC needs its password, or someone there to accept.");
    RunUntil(30);
    // A refusal stops the automatic attempts at once, unlike an unreachable PC, which is retried
    // until the time limit.
    EXPECT_EQ(dials_.size(), 1u);

    ASSERT_TRUE(ui_.Press(41, 0));  // "Try again"
    ASSERT_EQ(dials_.size(), 2u);
    EXPECT_EQ(dials_[1].password, "") << "the stored password was refused; the next dial asks";
}

TEST_F(ViewerRecoveryTest, ReconnectCommandSkipsTheFirstWaitAndABusyCardHoldsAttempts) {
    lost_->reconnectRequested.store(true);
    ui_.phase = 1;  // the user dials another target
    BeginViewerRecovery(41, 0);
    // Beginning the recovery consumes the request, so it cannot skip a wait a second time.
    EXPECT_FALSE(lost_->reconnectRequested.load());
    TickViewerRecoveries();
    EXPECT_TRUE(dials_.empty()) << "no attempt while another dial runs";
    ui_.phase = 5;
    TickViewerRecoveries();
    ASSERT_EQ(dials_.size(), 1u);
    // The clock has not moved since the start; without the command the first dial would come at
    // 1.0 s.
    EXPECT_EQ(dials_[0].at, 0.0);
}

TEST_F(ViewerRecoveryTest, CloseEndsTheRecoveryAndASecondBeginChangesNothing) {
    BeginViewerRecovery(41, 0);
    const int updates = ui_.overlayUpdates;
    BeginViewerRecovery(41, 3);
    EXPECT_EQ(ui_.overlayUpdates, updates);
    Recovery record;
    ASSERT_TRUE(CopyViewerRecovery(41, record));
    // The first reason stays, so a late second report of the same loss cannot change the text or
    // restart the schedule.
    EXPECT_EQ(record.reason, 0u);

    ASSERT_TRUE(ui_.Press(41, 1));
    EXPECT_FALSE(ViewerRecoveryActive(41));
    EXPECT_EQ(ViewerSessionById(41), nullptr);
    EXPECT_TRUE(ui_.detached.contains(41));
    // Runs past 1.0 s, when the first automatic dial would have been due.
    RunUntil(10);
    EXPECT_TRUE(dials_.empty());
}

TEST_F(ViewerRecoveryTest, WithoutAWindowTheSessionEndsInsteadOfStayingRegistered) {
    // Takes away the UI that SetUp installed, so there is no tab or overlay from which the user
    // could close the session later.
    SetRecoveryUi(nullptr);
    BeginViewerRecovery(41, 0);
    EXPECT_FALSE(ViewerRecoveryActive(41));
    EXPECT_EQ(ViewerSessionById(41), nullptr);
}

}  // namespace
}  // namespace vorlyn
