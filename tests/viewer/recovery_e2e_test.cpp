// Recovery end to end: vorlyn-lan-peer hosts a private Xvfb in a network namespace of its own; this process is the
// viewer, moved into a second namespace joined to the host's by a veth link, with a scripted window standing in for
// the recovery overlay and the connect card, and presenting the picture as the session canvas would. Cutting the
// link makes the session recover and reconnect by itself once the link is back; a host that announces its end
// leaves "Reconnect"; a different host at the same address never gets the recovery password. Needs root and Xvfb;
// skipped with the reason where either is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/ui_hooks.h"
#include "net/lan_addresses.h"
#include "platform/main_queue.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/log_capture.h"
#include "tests/support/namespace_entry.h"
#include "tests/support/x11_animator.h"
#include "tests/support/x11_test_screen.h"
#include "tests/viewer/scripted_recovery_ui.h"
#include "viewer/session_start.h"
#include "viewer/viewer_recovery.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kRecoveryHostAddress = "10.213.81.1";
constexpr const char* kRecoveryViewerAddress = "10.213.81.2";
constexpr const char* kRecoveryPassword = "correct horse battery";
constexpr int kRecoveryFirstDisplayNumber = 680;
constexpr int kRecoveryToolSeconds = 280;
constexpr auto kRecoveryHostStartLimit = 60s;  // the peer derives its password verifier first: slow under load
constexpr auto kPictureLimit = 60s;
constexpr auto kLossLimit = 45s;  // the inactivity watchdog gives up after 15 s
// After the link returns: the schedule's longest wait (30 s) plus a dial and an acceptance on a loaded machine.
constexpr auto kReconnectLimit = 75s;
constexpr auto kSettleLimit = 30s;

std::size_t EntriesIn(const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
        ++count;
    }
    return count;
}

std::size_t Threads() { return EntriesIn("/proc/self/task"); }
std::size_t Descriptors() { return EntriesIn("/proc/self/fd"); }

// What the descriptors are, for a failure's message.
std::string DescriptorTargets() {
    std::string targets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        targets += std::filesystem::read_symlink(entry.path(), unreadable).string() + "\n";
    }
    return targets;
}

class RecoveryEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(320, 240),
                                             kRecoveryFirstDisplayNumber, why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = namespaces_.Make("rc", kRecoveryHostAddress, kRecoveryViewerAddress)) {
            GTEST_SKIP() << *reason;
        }
        // This thread, and every thread it starts from now on, uses the viewer's namespace.
        viewerSide_.emplace(namespaces_.viewerNs());
        ASSERT_TRUE(viewerSide_->Entered()) << "cannot enter the viewer's namespace";

        InstallViewerRouteSink();
        RefreshLocalLanIps();
        SetRecoveryUi(&ui_);
        SetConnectPhaseCallback([this](ConnectPhase phase, const std::string&) {
            ui_.DialReached(static_cast<int>(phase));
            if (phase == ConnectPhase::kSearchingLan || phase == ConnectPhase::kConnecting) ++dialsSeen_;
        });
    }

    void TearDown() override {
        if (namespaces_.Made()) {
            for (const auto& session : ViewerSessionsSnapshot()) {
                EndViewerRecovery(session->id);
                session->Close();
            }
            Pump(kSettleLimit, [] { return ViewerSessionsSnapshot().empty(); });
            SetConnectPhaseCallback({});
            SetRecoveryUi(nullptr);
        }
        if (viewerSide_) {
            EXPECT_TRUE(viewerSide_->Leave());
        }
        host_.reset();
        namespaces_.Remove();
    }

    void StartHost(const test::Installation& home) {
        test::StartHostPeer(namespaces_, VORLYN_LAN_PEER, home, kRecoveryPassword, screen_->name(),
                            kRecoveryToolSeconds, kRecoveryHostStartLimit, host_);
    }

    void SetLink(bool up) {
        test::NamespaceLab& lab = namespaces_.lab();
        ASSERT_TRUE(lab.Ip({"-n", namespaces_.viewerNs(), "link", "set", namespaces_.viewerLink(), up ? "up" : "down"}))
            << lab.LastError();
    }

    // Runs the main queue, and presents each session's newest picture as its canvas would, until `done` or `limit`.
    bool Pump(std::chrono::milliseconds limit, const std::function<bool()>& done) {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            platform::MainQueue::Instance().RunPending();
            for (const auto& session : ViewerSessionsSnapshot()) {
                ClientD3D11Renderer* renderer = session->renderer.get();
                if (renderer == nullptr || !session->running.load()) continue;
                if (renderer->PresentLatestFrame()) {
                    renderer->MarkPicturePresented(renderer->Picture().id);
                    MarkViewerPictureReady(session.get());
                }
            }
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Dials the host with the typed password and waits until the accepted session shows a picture.
    std::shared_ptr<ViewerSession> ConnectWithPicture() {
        SetNextDialPassword(kRecoveryPassword);
        SetNextDialPasswordTyped(true);
        std::thread([] { DialTarget(kRecoveryHostAddress); }).detach();
        std::shared_ptr<ViewerSession> shown;
        Pump(kPictureLimit, [&shown] {
            for (const auto& session : ViewerSessionsSnapshot()) {
                if (session->pictureReady.load()) shown = session;
            }
            return shown != nullptr;
        });
        return shown;
    }

    // The accepted, connected session other than `old`, when there is one.
    static std::shared_ptr<ViewerSession> Replacement(std::uint64_t old) {
        for (const auto& session : ViewerSessionsSnapshot()) {
            if (session->id != old && session->accepted.load() && session->socket.load() >= 0) return session;
        }
        return nullptr;
    }

    std::string Outputs() { return "host:\n" + (host_ ? host_->Output() : std::string()); }

    test::LinkedNamespaces namespaces_;
    std::optional<test::NamespaceEntry> viewerSide_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::Installation hostHome_;
    std::unique_ptr<ChildProcess> host_;
    test::ScriptedRecoveryUi ui_;
    int dialsSeen_ = 0;
};

TEST_F(RecoveryEndToEndTest, CutLinkRecoversAndTheNewSessionReplacesTheOldWithoutLeaks) {
    const std::unique_ptr<test::X11Animator> animator = test::X11Animator::Start(screen_->name(), 30ms);
    ASSERT_NE(animator, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartHost(hostHome_));
    test::LogCapture log;
    platform::MainQueue::Instance();  // process-wide, with its descriptor, from the first use on
    const std::size_t threadsBefore = Threads();
    const std::size_t descriptorsBefore = Descriptors();

    const std::shared_ptr<ViewerSession> old = ConnectWithPicture();
    ASSERT_NE(old, nullptr) << "no picture\n" << Outputs();
    const std::uint64_t oldId = old->id;

    ASSERT_NO_FATAL_FAILURE(SetLink(false));
    ASSERT_TRUE(Pump(kLossLimit, [&] { return ViewerRecoveryActive(oldId); })) << log.Text();
    const RecoveryOverlayContent* overlay = ui_.Overlay(oldId);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->title, "Connection lost");
    EXPECT_EQ(ViewerSessionById(oldId), old) << "the tab's session stays registered while it recovers";
    EXPECT_TRUE(log.Contains("[SESSION-END] Link lost without a goodbye from the remote side."));

    // The first attempt fails against the cut link, then the link returns.
    Recovery record;
    ASSERT_TRUE(Pump(30s, [&] {
        return CopyViewerRecovery(oldId, record) && record.attempts >= 1 && !record.attemptInFlight;
    })) << log.Text();
    ASSERT_NO_FATAL_FAILURE(SetLink(true));
    const auto linkBack = Clock::now();
    std::shared_ptr<ViewerSession> fresh;
    ASSERT_TRUE(Pump(kReconnectLimit, [&] {
        fresh = Replacement(oldId);
        return fresh != nullptr && !ViewerRecoveryActive(oldId);
    })) << log.Text() << Outputs();
    RecordProperty("reconnected_after_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - linkBack).count()));
    EXPECT_EQ(fresh->dialTarget, kRecoveryHostAddress);
    EXPECT_FALSE(fresh->passwordTyped) << "the recovery carried the accepted password";
    EXPECT_TRUE(ui_.detached.contains(oldId));
    EXPECT_EQ(ui_.Overlay(oldId), nullptr);
    EXPECT_EQ(ViewerSessionsSnapshot().size(), 1u);
    EXPECT_TRUE(log.Contains("[RECONNECT] Session " + std::to_string(oldId) + ": reconnected - closing the old tab."));

    fresh->Close();
    fresh.reset();
    EXPECT_TRUE(Pump(kSettleLimit, [] { return ViewerSessionsSnapshot().empty(); }));
    EXPECT_EQ(old.use_count(), 1) << "nothing holds the replaced session";
    std::size_t threads = 0;
    Pump(kSettleLimit, [&] { return (threads = Threads()) <= threadsBefore && Descriptors() <= descriptorsBefore; });
    EXPECT_LE(threads, threadsBefore);
    EXPECT_LE(Descriptors(), descriptorsBefore) << DescriptorTargets();
}

TEST_F(RecoveryEndToEndTest, HostThatAnnouncesItsEndLeavesReconnectAndDialsNothing) {
    const std::unique_ptr<test::X11Animator> animator = test::X11Animator::Start(screen_->name(), 30ms);
    ASSERT_NE(animator, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartHost(hostHome_));
    const std::shared_ptr<ViewerSession> session = ConnectWithPicture();
    ASSERT_NE(session, nullptr) << "no picture\n" << Outputs();
    const int dialsBefore = dialsSeen_;

    host_->Terminate();  // the host quits and says so
    ASSERT_TRUE(Pump(kLossLimit, [&] { return ViewerRecoveryActive(session->id); }));
    const RecoveryOverlayContent* overlay = ui_.Overlay(session->id);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->title, "The remote PC closed VorlYn-Remote");
    ASSERT_TRUE(overlay->primary);
    EXPECT_EQ(overlay->primary->label, "Reconnect");
    Pump(5s, [] { return false; });
    Recovery record;
    ASSERT_TRUE(CopyViewerRecovery(session->id, record));
    EXPECT_EQ(record.reason, 2u);
    EXPECT_EQ(record.attempts, 0);
    EXPECT_EQ(dialsSeen_, dialsBefore) << "no automatic dial after an announced end";

    ASSERT_TRUE(ui_.Press(session->id, 1));  // Close
    EXPECT_FALSE(ViewerRecoveryActive(session->id));
    EXPECT_EQ(ViewerSessionById(session->id), nullptr);
}

TEST_F(RecoveryEndToEndTest, DifferentHostAtTheSameAddressNeverGetsTheRecoveryPassword) {
    const std::unique_ptr<test::X11Animator> animator = test::X11Animator::Start(screen_->name(), 30ms);
    ASSERT_NE(animator, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartHost(hostHome_));
    test::LogCapture log;
    const std::shared_ptr<ViewerSession> session = ConnectWithPicture();
    ASSERT_NE(session, nullptr) << "no picture\n" << Outputs();
    ASSERT_NO_FATAL_FAILURE(SetLink(false));
    ASSERT_TRUE(Pump(kLossLimit, [&] { return ViewerRecoveryActive(session->id); })) << log.Text();

    // Another installation, with its own device key and the same password, takes the host's address.
    host_.reset();
    const test::Installation impostorHome;
    ASSERT_NO_FATAL_FAILURE(StartHost(impostorHome));
    ASSERT_NO_FATAL_FAILURE(SetLink(true));
    Recovery record;
    ASSERT_TRUE(Pump(kReconnectLimit, [&] { return CopyViewerRecovery(session->id, record) && record.gaveUp; }))
        << log.Text() << Outputs();
    EXPECT_EQ(Replacement(session->id), nullptr) << "the other host admitted the viewer";
    EXPECT_TRUE(log.Contains("is not the one the carried password belongs to")) << log.Text();
    EXPECT_EQ(ui_.Overlay(session->id)->detail, "The remote PC needs its password, or someone there to accept.");
}

}  // namespace
}  // namespace vorlyn
