// Remote restart from the viewer's side against a scripted host on a socketpair: the offer, the question, the
// request with its one-time credential, the host's answers and the wait for the restarted PC; and the credential
// store on its own with a scripted clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process/app_running.h"
#include "host/session/stream/input_messages.h"
#include "host/session/stream/notice_record.h"
#include "net/connect/dial_intent.h"
#include "platform/main_queue.h"
#include "tests/viewer/scripted_recovery_ui.h"
#include "tests/viewer/session_link.h"
#include "viewer/desktop_decode_queue.h"
#include "viewer/record_dispatch.h"
#include "viewer/remote_restart.h"
#include "viewer/restart_credentials.h"
#include "viewer/session_decode_link.h"
#include "viewer/session_start.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RestartCredentialStoreTest, OffersTheCredentialToItsTargetForNineHundredSeconds) {
    // The store reads time only through the injected clock, so the loop can place every lookup at
    // an exact age without waiting.
    Clock::time_point now = Clock::time_point(5000s);
    RestartCredentialStore store([&now] { return now; });
    store.Asked(7, "123456789", "vyrestart:secret");
    struct Case {
        std::chrono::seconds after;
        std::string target;
        bool offered;
    };
    // Both ends of the lifetime are covered: 900 s after the ask still gets the credential, 901 s
    // does not. Spaces and hyphens in an ID are ignored, so "123-456-789" matches "123456789",
    // while a dot, a missing digit or an empty target matches nothing.
    const Case cases[] = {
        {0s, "123456789", true},      {899s, "123 456 789", true}, {900s, "123-456-789", true},
        {901s, "123456789", false},   {10s, "123456788", false},   {10s, "1.23456789", false},
        {10s, "12345678", false},     {10s, "", false},
    };
    for (const Case& c : cases) {
        now = Clock::time_point(5000s) + c.after;
        EXPECT_EQ(store.Recent(c.target), c.offered ? "vyrestart:secret" : "") << c.target << " " << c.after.count();
    }

    // The loop leaves the clock at 5010 s, so it goes back before the second ask.
    now = Clock::time_point(5000s);
    store.Asked(8, "host.example:5600", "vyrestart:other");
    EXPECT_EQ(store.Recent("host.example:5600"), "vyrestart:other");
    EXPECT_EQ(store.Recent("host.example"), "") << "an address matches only as typed";
    store.Forget();
    EXPECT_EQ(store.Recent("host.example:5600"), "") << "used once";
}

TEST(RestartCredentialStoreTest, AnswersAreTakenOnlyForTheAskedSessionAndFailureDropsTheCredential) {
    RestartCredentialStore store;
    store.Asked(7, "123456789", "vyrestart:secret");
    // A wrong session id must leave the credential in place, since the take for session 7 just
    // below still has to succeed.
    EXPECT_FALSE(store.TakeAsked(8));
    const std::optional<SecretText> taken = store.TakeAsked(7);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Text(), "vyrestart:secret");
    EXPECT_FALSE(store.TakeAsked(7)) << "a second confirmation starts nothing";
    // Taking answers the host's confirmation, while the lookup serves the later dial. The
    // credential therefore stays available to the dial after it was taken, until a failure for the
    // session clears it.
    EXPECT_EQ(store.Recent("123456789"), "vyrestart:secret");
    store.Failed(7);
    EXPECT_EQ(store.Recent("123456789"), "");
}

TEST(RestartCredentialStoreTest, CredentialTextIsTheMarkerAndTheTokenSecondHalfFirst) {
    // The second argument is written first as 16 hex digits, then the first argument padded to 16,
    // which is why 0x1 ends up as the tail 0000000000000001.
    EXPECT_EQ(restart::TokenToPassword(0x1, 0xABCDEF0123456789ull), "vyrestart:abcdef01234567890000000000000001");
    // Zeros keep their padding: 10 characters of "vyrestart:" plus 32 hex digits make 42.
    EXPECT_EQ(restart::TokenToPassword(0, 0).size(), 42u);
}

// Reads the password left for the next dial under the mutex that guards it. The fixture's dialer
// calls this at the moment of each dial, so a test sees what that attempt would have used.
std::string NextDialPassword() {
    std::lock_guard lock(g_pendingTargetMutex);
    return g_nextDialPassword;
}

// A session accepted by a scripted host that reads the session's records through its own end of the socketpair.
class RemoteRestartTest : public testing::Test {
protected:
    void SetUp() override {
        InstallViewerRouteSink();
        SetRecoveryUi(&ui_);
        // Recovery time comes from `now_`, which only AdvanceTo moves, so minutes of waiting pass
        // without real delay.
        SetRecoveryClock([this] { return now_; });
        // Nothing is really dialed: the attempt is recorded and phase 2 marks it as pending until
        // AdvanceTo answers it.
        SetRecoveryDialer([this](const std::string& target) {
            dials_.push_back({target, NextDialPassword()});
            ui_.phase = 2;
        });
        // The dialog answers at once with `choice_`, so a question is already recorded when
        // RequestRemoteRestart returns.
        SetRestartDialog([this](const RestartQuestion& question) {
            questions_.push_back(question);
            return choice_;
        });
        ViewerSession& session = link_.session();
        session.id = 77;
        session.dialTarget = "123 456 789";
        // The session is marked accepted and running by hand because no handshake takes place on
        // this link.
        session.accepted.store(true);
        session.running.store(true);
        session.renderer = std::make_unique<ClientD3D11Renderer>();
        decodeLink_ = std::make_unique<SessionDecodeLink>(session);
        session.decoder = std::make_unique<ClientDecodeSession>(*decodeLink_);
        AddViewerSession(link_.shared());
        queue_ = DesktopDecodeQueue::Start(DesktopDecodeQueue::kSessionTaskLimit, DesktopDecodeQueue::kSessionByteLimit);
        ASSERT_TRUE(queue_);
        // Host records are read on this thread, as the tests themselves occupy the main one.
        // Effects of a notice therefore show up some time after it was sent and have to be waited
        // for with PumpUntil.
        dispatch_ = std::thread([this] {
            const auto callDecoder = StartSessionCallDecoder(link_.shared());
            RecordDispatch(link_.shared(), link_.viewerFd(), *queue_, video_, *callDecoder).Run();
        });
    }

    void TearDown() override {
        EndViewerRecovery(77);
        // The socket is closed before the join so that the dispatch loop comes to an end. The
        // queue and the decoder are still in use by that thread and may go only after it has
        // finished.
        link_.session().CloseSocket();
        if (dispatch_.joinable()) dispatch_.join();
        queue_->Stop();
        link_.session().decoder.reset();
        RemoveViewerSession(&link_.session());
        // The installed callbacks capture the fixture, so they are removed before it is destroyed.
        SetRestartDialog({});
        SetRecoveryDialer({});
        SetRecoveryClock({});
        SetRecoveryUi(nullptr);
        SetRestartPasswordSource(nullptr);
    }

    void HostNotice(std::uint32_t code, std::uint32_t value) {
        const stream::NoticeRecordBytes bytes = stream::EncodeNoticeRecord({.code = code, .value = value});
        ASSERT_TRUE(link_.HostSend({bytes.begin(), bytes.end()}));
    }

    // Runs the main queue until `done` or `limit`.
    template <typename Done>
    bool PumpUntil(Done done, std::chrono::milliseconds limit = 10s) {
        // The deadline uses the real clock, not `now_`, because it waits for the dispatch thread.
        // The condition is tested after each run of the queue, and false means the limit passed.
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
            platform::MainQueue::Instance().RunPending();
            if (done()) return true;
        }
        return false;
    }

    // `since` counts from `start_`, not from the previous call. Time moves in 500 ms steps with
    // one tick each, and a pending dial is answered as failed before the tick of the next step.
    void AdvanceTo(std::chrono::milliseconds since) {
        while (now_ - start_ < since) {
            now_ += 500ms;
            if (ui_.phase == 2) ui_.DialReached(6);
            TickViewerRecoveries();
        }
    }

    struct Dial {
        std::string target;
        std::string password;
    };

    test::SessionLink link_;
    std::unique_ptr<SessionDecodeLink> decodeLink_;
    std::unique_ptr<DesktopDecodeQueue> queue_;
    SessionVideoState video_;
    std::thread dispatch_;
    test::ScriptedRecoveryUi ui_;
    Clock::time_point start_ = Clock::time_point(100s);
    // Must stay declared after `start_`, from which it is initialized.
    Clock::time_point now_ = start_;
    std::vector<Dial> dials_;
    std::vector<RestartQuestion> questions_;
    RestartChoice choice_ = RestartChoice::kRestartSafeMode;
};

TEST_F(RemoteRestartTest, SafeModeRestartCarriesTheCredentialThroughTheWaitForThePc) {
    HostNotice(11, 0x0101);  // offer, version 1, Safe Mode available
    ASSERT_TRUE(PumpUntil([&] { return link_.session().safeModeAvailable.load(); }));
    RequestRemoteRestart(77);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].message, "Restart the remote PC?");
    EXPECT_EQ(questions_[0].buttons,
              (std::vector<std::string>{"Cancel", "Restart", "Restart in Safe Mode"}));

    const std::optional<test::UpstreamRecord> request = link_.Next();
    ASSERT_TRUE(request);
    const stream::InputPacket packet = request->Packet();
    EXPECT_EQ(packet.message, stream::kMessageRemoteRestart);
    EXPECT_EQ(packet.extra0, 0u);
    EXPECT_EQ(packet.extra1, 0u);
    EXPECT_EQ(packet.extra2, 1u);
    // The token is generated by the viewer, so the expected credential is rebuilt from the two
    // halves carried in the request.
    const std::string credential = restart::TokenToPassword(packet.wParam, packet.lParam);
    EXPECT_NE(packet.wParam | packet.lParam, 0u);
    EXPECT_EQ(RecentRestartPassword("123456789"), credential) << "the connect path offers it to the grouped ID";
    EXPECT_EQ(ui_.notices.back(), "Asking the remote PC to restart\u2026");

    // The scripted clock has not moved yet, so the confirmation falls at `start_` and the
    // AdvanceTo times below count from it.
    HostNotice(12, 0);
    ASSERT_TRUE(PumpUntil([] { return ViewerRecoveryActive(77); }));
    const RecoveryOverlayContent* overlay = ui_.Overlay(77);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->title, "Restarting the remote PC");
    EXPECT_EQ(overlay->detail, "Windows is shutting down");
    EXPECT_FALSE(overlay->primary);
    ASSERT_TRUE(overlay->secondary);
    EXPECT_EQ(overlay->secondary->label, "Cancel");

    link_.session().CloseSocket();  // the PC went down
    AdvanceTo(1s);
    EXPECT_EQ(ui_.Overlay(77)->detail, "Waiting for the PC to come back online");
    AdvanceTo(39500ms);
    EXPECT_TRUE(dials_.empty()) << "no attempt before 40 s, even though the link dropped at once";
    AdvanceTo(40s);
    ASSERT_EQ(dials_.size(), 1u);
    EXPECT_EQ(dials_[0].target, "123 456 789");
    EXPECT_EQ(dials_[0].password, credential);
    EXPECT_EQ(ui_.Overlay(77)->detail, "The PC is back. Reconnecting");
    // The attempt made at 40 s is answered at 40.5 s, so the next one is due at 60.5 s: still one
    // dial at 60 s, two at 61 s.
    AdvanceTo(60s);
    EXPECT_EQ(dials_.size(), 1u) << "after a failed attempt the next waits 20 s";
    AdvanceTo(61s);
    EXPECT_EQ(dials_.size(), 2u);

    AdvanceTo(721s);
    EXPECT_EQ(ui_.Overlay(77)->title, "The remote PC did not come back");
    // Once the wait has been given up, further ticks must not dial again; the overlay stays until
    // its button is pressed.
    const std::size_t attempts = dials_.size();
    AdvanceTo(800s);
    EXPECT_EQ(dials_.size(), attempts);
    ASSERT_TRUE(ui_.Press(77, 1));
    EXPECT_FALSE(ViewerRecoveryActive(77));
}

TEST_F(RemoteRestartTest, NoOfferNoQuestionAndAFailureIsShownAndDropsTheCredential) {
    RequestRemoteRestart(77);
    EXPECT_TRUE(questions_.empty()) << "the host did not offer a restart";

    HostNotice(11, 0x0001);  // offer without Safe Mode
    // This waits on the offer flag because an offer without Safe Mode gives no Safe Mode flag to
    // wait for.
    ASSERT_TRUE(PumpUntil([&] { return link_.session().restartOffered.load(); }));
    choice_ = RestartChoice::kRestart;
    RequestRemoteRestart(77);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].buttons, (std::vector<std::string>{"Cancel", "Restart"}));
    EXPECT_NE(questions_[0].informative.find("Connect it with a network cable to use Safe Mode."), std::string::npos);
    const std::optional<test::UpstreamRecord> request = link_.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Packet().extra2, 0u);
    EXPECT_FALSE(RecentRestartPassword("123456789").empty());

    HostNotice(13, kRestartErrorSafeModeNeedsCable);
    ASSERT_TRUE(PumpUntil([&] { return RecentRestartPassword("123456789").empty(); }));
    EXPECT_EQ(ui_.notices.back(), "Safe Mode needs a network cable on the remote PC");
    HostNotice(12, 0);  // a confirmation after the failure starts nothing
    // The condition is never true, so the queue runs for the full 300 ms and a wrongly started
    // recovery would have time to appear.
    PumpUntil([] { return false; }, 300ms);
    EXPECT_FALSE(ViewerRecoveryActive(77));
}

}  // namespace
}  // namespace vorlyn
