// The session on screen end to end, on two X servers: vorlyn-lan-peer hosts the screen of one Xvfb from a network
// namespace of its own; this test is the viewer, dialling from a second namespace across a veth link, with the
// session's canvas in a window on a second Xvfb. An X client on the host's screen draws and takes input. The
// viewer's window is read back with XGetImage and driven with XTest as a user would. Needs root and Xvfb; skipped
// with the reason where either is missing.


#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/connect/dial_intent.h"
#include "net/connect/dial_target.h"
#include "net/connect/route_handoff.h"
#include "net/lan_addresses.h"
#include "platform/ui/application.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/namespace_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/viewer/canvas/test_tab_host.h"
#include "viewer/canvas/recovery_overlay_view.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_canvas.h"
#include "viewer/session_seams.h"
#include "viewer/session_start.h"
#include "viewer/viewer_sessions.h"
// After Qt and gtest: Xlib defines macros with common names.
#include "tests/viewer/canvas/session_on_screen.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vorlyn::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.81.1";
constexpr const char* kViewerAddress = "10.213.81.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kHostWidth = 320;
constexpr int kHostHeight = 240;
constexpr int kViewerScreenWidth = 640;
constexpr int kViewerScreenHeight = 480;
constexpr int kFirstHostDisplay = 700;
constexpr int kFirstViewerDisplay = 740;
constexpr int kToolSeconds = 150;
constexpr auto kHostStartLimit = 60s;  // the peer derives its password verifier first: slow under load
constexpr auto kAcceptLimit = 40s;
constexpr auto kFirstPictureLimit = 40s;  // a loaded machine starts capture slowly
constexpr auto kChangeLimit = 20s;
constexpr auto kInputLimit = 15s;
constexpr unsigned long kSplashBackground = 0x081220;  // the splash's fill, as the X server reads it back

std::vector<std::uint8_t> DetailedPicture(std::uint32_t seed) {
    return vorlyn::test::DetailedPicture(kHostWidth, kHostHeight, seed);
}

class CanvasEndToEndTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        hostScreen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kHostWidth, kHostHeight),
                                                 kFirstHostDisplay, why)
                          .release();
        // The viewer's screen starts second: DISPLAY names it while the application connects.
        if (hostScreen_ != nullptr) {
            viewerScreen_ = vorlyn::test::X11TestScreen::Start(
                                vorlyn::test::X11TestScreen::ScreenArguments(kViewerScreenWidth, kViewerScreenHeight),
                                kFirstViewerDisplay, why)
                                .release();
        }
        int event = 0, error = 0, major = 0, minor = 0;
        if (viewerScreen_ == nullptr) {
            skipReason_ = new std::string(why);
        } else if (!XTestQueryExtension(viewerScreen_->connection(), &event, &error, &major, &minor)) {
            skipReason_ = new std::string("the viewer's Xvfb offers no XTest");
        } else {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            platform::ui::Application::Start("vorlyn-canvas-test");
            InstallSessionCanvasHooks();
        }
    }

    static void TearDownTestSuite() {
        delete viewerScreen_;
        delete hostScreen_;
    }

    void SetUp() override {
        if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
        if (const auto why = namespaces_.Make("cv", kHostAddress, kViewerAddress)) GTEST_SKIP() << *why;
        client_ = onscreen::HostClient::Open(hostScreen_->name(), kHostWidth, kHostHeight);
        ASSERT_NE(client_, nullptr) << "the host's X client cannot reach " << hostScreen_->name();
        tabs_ = std::make_unique<tabtest::TestTabHost>(platform::ui::ViewRect{0, 0, kHostWidth, kHostHeight});
        tabs_->Window().MakeKeyAndOrderFront();
    }

    void TearDown() override {
        for (const auto& session : ViewerSessionsSnapshot()) session->Close();
        tabtest::RunUiUntil([] { return ViewerSessionsSnapshot().empty(); }, 10s);
        tabtest::RunUiUntil([] { return false; }, 200ms);  // the canvas's detach
        SetViewerRouteSink(nullptr);
        tabs_.reset();
        host_.reset();
        client_.reset();
        namespaces_.Remove();
    }

    void StartHost() {
        vorlyn::test::StartHostPeer(namespaces_, VORLYN_LAN_PEER, hostHome_, kPassword, hostScreen_->name(),
                                    kToolSeconds, kHostStartLimit, host_);
    }

    // Dials the host from the viewer's namespace; the receive loop's threads start there too.
    void Dial() {
        const vorlyn::test::NamespaceEntry entry(namespaces_.viewerNs());
        ASSERT_TRUE(entry.Entered()) << "cannot enter " << namespaces_.viewerNs();
        RefreshLocalLanIps();
        InstallViewerRouteSink();
        SetNextDialPassword(kPassword);
        SetNextDialPasswordTyped(true);
        std::thread(DialTarget, std::string(kHostAddress)).detach();
    }

    std::vector<std::uint8_t> ViewerPixels() { return viewerScreen_->ReadBgra(0, 0, kHostWidth, kHostHeight); }
    std::vector<std::uint8_t> HostPixels() { return hostScreen_->ReadBgra(0, 0, kHostWidth, kHostHeight); }

    // Waits until the viewer's window shows the host's screen pixel for pixel; the last difference when it did not.
    std::string WaitForViewerToShowHost(std::chrono::milliseconds limit) {
        const std::vector<std::uint8_t> expected = HostPixels();
        std::string difference = "nothing compared";
        tabtest::RunUiUntil([&] {
            difference = vorlyn::test::PixelDifferences(ViewerPixels(), expected, kHostWidth);
            return difference.empty();
        }, limit);
        return difference;
    }

    std::string HostLog() { return host_ ? host_->Output() : std::string(); }

    static vorlyn::test::X11TestScreen* hostScreen_;
    static vorlyn::test::X11TestScreen* viewerScreen_;
    static std::string* skipReason_;

    vorlyn::test::LinkedNamespaces namespaces_;
    vorlyn::test::Installation hostHome_;
    vorlyn::test::ScopedHome viewerHome_;
    vorlyn::test::ScopedEnv machineRoot_{"VORLYN_MACHINE_ROOT", viewerHome_.path().string() + "/machine"};
    std::unique_ptr<onscreen::HostClient> client_;
    std::unique_ptr<tabtest::TestTabHost> tabs_;
    std::unique_ptr<vorlyn::test::ChildProcess> host_;
};

vorlyn::test::X11TestScreen* CanvasEndToEndTest::hostScreen_ = nullptr;
vorlyn::test::X11TestScreen* CanvasEndToEndTest::viewerScreen_ = nullptr;
std::string* CanvasEndToEndTest::skipReason_ = nullptr;

// The splash covers the tab until the first complete picture is on the canvas; from then on the viewer's window is
// the host's screen pixel for pixel at 1:1, follows what the host's client draws, covers again after a picture
// reset, and a click and typing on it reach the host's client at the same place with the same text.
TEST_F(CanvasEndToEndTest, ViewerWindowShowsTheHostsScreenAndCarriesInput) {
    client_->Draw(DetailedPicture(0x2545F491));
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(Dial());

    std::shared_ptr<ViewerSession> session;
    ASSERT_TRUE(tabtest::RunUiUntil([&] {
        const auto sessions = ViewerSessionsSnapshot();
        if (!sessions.empty() && CanvasForSession(sessions.front()->id) != nullptr) session = sessions.front();
        return session != nullptr;
    }, kAcceptLimit)) << "no session tab\n" << HostLog();
    CanvasForSession(session->id)->SetScalingMode(ScalingMode::PixelToPixel);

    // Covered until the picture is presented: the first look at the tab finds the splash, or (on a fast machine)
    // the host's picture already.
    const VyRecoveryOverlayView* splash = SplashForSession(session->id);
    if (splash != nullptr) {
        EXPECT_FALSE(splash->IsHidden());
        EXPECT_EQ(splash->Detail(), kSplashPreparing);
    }
    ASSERT_TRUE(tabtest::RunUiUntil([&] { return SplashForSession(session->id) == nullptr; }, kFirstPictureLimit))
        << "the splash never ended\n" << HostLog();
    // The host's client draws something else.
    client_->Draw(DetailedPicture(0x9E3779B9));
    EXPECT_EQ(WaitForViewerToShowHost(kChangeLimit), "") << HostLog();

    // The picture loses its base, as the tile decoder resets it for a new screen size: the splash covers the tab
    // until a complete picture is presented again (the splash asks the host for a keyframe after 3 s).
    session->renderer->BeginPicture(PictureTransition::Reset, session->renderer->Picture().generation);
    NotifyViewerPictureReset(session->id);
    bool covered = false;
    bool coveredOnScreen = false;
    tabtest::RunUiUntil([&] {
        if (SplashForSession(session->id) != nullptr) {
            covered = true;
            const std::vector<std::uint8_t> corner = viewerScreen_->ReadBgra(2, 2, 1, 1);
            coveredOnScreen = coveredOnScreen || (corner.size() == 4 && (unsigned(corner[2]) << 16 |
                                                                         unsigned(corner[1]) << 8 | corner[0]) ==
                                                                            kSplashBackground);
        }
        return covered && SplashForSession(session->id) == nullptr;
    }, kFirstPictureLimit);
    EXPECT_TRUE(covered) << "the splash did not cover the reset picture\n" << HostLog();
    EXPECT_TRUE(coveredOnScreen) << "the splash was never seen in the window";
    EXPECT_EQ(SplashForSession(session->id), nullptr);
    client_->Draw(DetailedPicture(0x1B873593));
    EXPECT_EQ(WaitForViewerToShowHost(kChangeLimit), "") << HostLog();

    // A click and typing on the viewer's window, as a user makes them.
    Display* viewer = viewerScreen_->connection();
    XTestFakeMotionEvent(viewer, -1, 100, 80, CurrentTime);
    XTestFakeButtonEvent(viewer, 1, True, CurrentTime);
    XTestFakeButtonEvent(viewer, 1, False, CurrentTime);
    XSync(viewer, False);
    EXPECT_TRUE(tabtest::RunUiUntil([&] {
        client_->Poll();
        return !client_->clicks.empty();
    }, kInputLimit)) << HostLog();
    ASSERT_FALSE(client_->clicks.empty());
    EXPECT_EQ(client_->clicks.front().x, 100);
    EXPECT_EQ(client_->clicks.front().y, 80);
    EXPECT_EQ(client_->clicks.front().button, 1u);

    tabtest::RunUiUntil([] { return false; }, 200ms);
    for (const char* key : {"h", "e", "l", "l", "o", "space", "4", "2"}) {
        const KeyCode code = XKeysymToKeycode(viewer, XStringToKeysym(key));
        XTestFakeKeyEvent(viewer, code, True, CurrentTime);
        XTestFakeKeyEvent(viewer, code, False, CurrentTime);
        XSync(viewer, False);
        tabtest::RunUiUntil([] { return false; }, 20ms);
    }
    EXPECT_TRUE(tabtest::RunUiUntil([&] {
        client_->Poll();
        return client_->typed.size() >= 8;
    }, kInputLimit)) << "typed so far: \"" << client_->typed << "\"\n" << HostLog();
    EXPECT_EQ(client_->typed, "hello 42");

    // The host's pointer is the canvas's own cursor.
    const RemoteDesktopCanvasView* canvas = CanvasForSession(session->id);
    EXPECT_TRUE(tabtest::RunUiUntil([&] { return canvas->Cursor().Current() != nullptr; }, kInputLimit));
    EXPECT_EQ(canvas->native()->cursor().shape(), Qt::BitmapCursor);
}

}  // namespace
}  // namespace vorlyn::viewer
