// The session's views on Qt's offscreen platform: keys and pointer to packets, presentation, the connect splash's
// life, the recovery overlay and the toast. With VORLYN_CANVAS_PICTURES naming a folder, the renders of the splash,
// the recovery overlay and the toast are written there (the README's pictures:
// VORLYN_CANVAS_PICTURES=$PWD/docs/pictures build/tests/viewer/canvas/viewer_canvas_canvas_views_test).

#include <QCoreApplication>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "calls/supportchat/chat_record.h"
#include "calls/supportchat/viewer_support_chat.h"
#include "platform/main_queue.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/viewer/canvas/test_tab_host.h"
#include "viewer/canvas/key_positions.h"
#include "viewer/canvas/notice_toast_view.h"
#include "viewer/canvas/recovery_overlay_view.h"
#include "viewer/canvas/remote_desktop_canvas_view.h"
#include "viewer/canvas/session_canvas.h"
#include "viewer/session_seams.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::viewer {
namespace {

using namespace std::chrono_literals;
using stream::InputPacket;

class CanvasViewsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        InstallSessionCanvasHooks();
    }

    void SetUp() override {
        SetSplashClock([this] { return now_; });
    }

    void TearDown() override {
        for (const auto& session : sessions_) {
            DetachViewerCanvasForSession(session->id);
            RemoveViewerSession(session.get());
        }
        SetSplashClock({});
    }

    // A running session with a renderer, registered as accepted.
    std::shared_ptr<ViewerSession> Session(std::uint64_t id, bool meeting = false) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        session->joinsConversation = meeting;
        session->running.store(true);
        session->renderer = std::make_unique<ClientD3D11Renderer>();
        session->renderer->BeginPicture(PictureTransition::Reset, 0);
        AddViewerSession(session);
        sessions_.push_back(session);
        return session;
    }

    static bool KeyframeRequested(ViewerSession& session) {
        MutexLock lock(session.pumpMutex);
        return std::exchange(session.keyframePending, false);
    }

    // Hands the renderer's current picture to the canvas and shows it, as the display refresh does.
    static void PresentCurrentPicture(RemoteDesktopCanvasView& canvas, ViewerSession& session) {
        const std::vector<std::uint32_t> pixels(64 * 48, 0xFF336699);
        canvas.Mailbox()->DeliverPixels(pixels.data(), 64, 48, session.renderer->Picture().id, render::RowSpan::All(48));
        canvas.PresentPendingFrame();
    }

    static void RunMainQueue() { tabtest::RunUiUntil([] { return false; }, 30ms); }

    double now_ = 100.0;
    tabtest::TestTabHost tabs_{{0, 0, 640, 480}};
    std::vector<std::shared_ptr<ViewerSession>> sessions_;
};

// Renders the overlay at its size with a fixed clock.
QImage Render(platform::ui::View& view, double width, double height) {
    view.SetFrame({0, 0, width, height});
    return view.native()->grab().toImage();
}

void SavePicture(const QImage& image, const char* name) {
    if (const char* folder = std::getenv("VORLYN_CANVAS_PICTURES"); folder != nullptr && *folder != '\0') {
        EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::path(folder) / name).string()))) << name;
    }
}

// The canvas's packets, recorded instead of sent.
struct Recorder {
    explicit Recorder(RemoteDesktopCanvasView& canvas) {
        canvas.SetPacketSink([this](const InputPacket& packet) { packets.push_back(packet); });
    }
    std::vector<InputPacket> packets;
};

void SendKey(QWidget* widget, QEvent::Type type, int qtKey, quint32 scanCode, const QString& text = {},
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
    QKeyEvent event(type, qtKey, modifiers, scanCode, 0, 0, text, repeat);
    QCoreApplication::sendEvent(widget, &event);
}

// Keys go to the host as the Windows virtual key of their position on the keyboard, whatever the layout prints on
// them; without a key position (platforms without X key numbers) the toolkit's key decides.
TEST_F(CanvasViewsTest, KeysGoToTheHostByTheirPosition) {
    struct Case {
        const char* what;
        int qtKey;
        quint32 scanCode;
        const char* text;
        std::uint16_t vk;
    };
    const Case cases[] = {
        {"letter a", Qt::Key_A, 38, "a", 'A'},
        {"letter m", Qt::Key_M, 58, "m", 'M'},
        {"German layout: z on the key where US boards have y", Qt::Key_Z, 29, "z", 'Y'},
        {"German layout: o umlaut on the semicolon key", Qt::Key_Odiaeresis, 47, "\xc3\xb6", 186},
        {"French layout: a on the key where US boards have q", Qt::Key_A, 24, "a", 'Q'},
        {"French layout: & on the 1 key", Qt::Key_Ampersand, 10, "&", '1'},
        {"digit 0", Qt::Key_0, 19, "0", '0'},
        {"F1", Qt::Key_F1, 67, "", 112},
        {"F12", Qt::Key_F12, 96, "", 123},
        {"left arrow", Qt::Key_Left, 113, "", 37},
        {"up arrow", Qt::Key_Up, 111, "", 38},
        {"keypad 7", Qt::Key_7, 79, "7", 103},
        {"keypad 0", Qt::Key_0, 90, "0", 96},
        {"keypad enter", Qt::Key_Enter, 104, "\r", 13},
        {"keypad minus", Qt::Key_Minus, 82, "-", 109},
        {"left shift", Qt::Key_Shift, 50, "", 16},
        {"right shift", Qt::Key_Shift, 62, "", 16},
        {"left ctrl", Qt::Key_Control, 37, "", 17},
        {"alt", Qt::Key_Alt, 64, "", 18},
        {"super", Qt::Key_Meta, 133, "", 91},
        {"caps lock", Qt::Key_CapsLock, 66, "", 20},
        {"no key position: letter b", Qt::Key_B, 0, "b", 'B'},
        {"no key position: F5", Qt::Key_F5, 0, "", 116},
        {"no key position: page down", Qt::Key_PageDown, 0, "", 34},
    };
    RemoteDesktopCanvasView canvas;
    Recorder recorder(canvas);
    for (const Case& c : cases) {
        recorder.packets.clear();
        SendKey(canvas.native(), QEvent::KeyPress, c.qtKey, c.scanCode, QString::fromUtf8(c.text));
        SendKey(canvas.native(), QEvent::KeyRelease, c.qtKey, c.scanCode, QString::fromUtf8(c.text));
        const std::vector<InputPacket> expected = {{.message = 256, .wParam = c.vk}, {.message = 257, .wParam = c.vk}};
        EXPECT_EQ(recorder.packets, expected) << c.what;
    }
}

// The viewer's own quit stays with the viewer; other Ctrl shortcuts go to the host.
TEST_F(CanvasViewsTest, CtrlQStaysWithTheViewer) {
    RemoteDesktopCanvasView canvas;
    Recorder recorder(canvas);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_Control, 37);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_Q, 24, "q", Qt::ControlModifier);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_C, 54, "c", Qt::ControlModifier);
    const std::vector<InputPacket> expected = {{.message = 256, .wParam = 17}, {.message = 256, .wParam = 'C'}};
    EXPECT_EQ(recorder.packets, expected);
}

// Leaving the canvas (another window, another application) lets go of everything held on the host.
TEST_F(CanvasViewsTest, FocusLossReleasesEverythingHeld) {
    RemoteDesktopCanvasView canvas;
    canvas.SetFrame({0, 0, 200, 100});
    Recorder recorder(canvas);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_Shift, 50);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_Meta, 133);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_S, 39, "S", Qt::ShiftModifier);
    SendKey(canvas.native(), QEvent::KeyPress, Qt::Key_S, 39, "S", Qt::ShiftModifier, true);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.native(), &press);
    recorder.packets.clear();
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(canvas.native(), &focusOut);
    std::vector<std::uint64_t> released;
    for (const InputPacket& packet : recorder.packets) {
        if (packet.message == 257) released.push_back(packet.wParam);
    }
    EXPECT_EQ(released, (std::vector<std::uint64_t>{16, 'S', 91}));
    ASSERT_FALSE(recorder.packets.empty());
    EXPECT_EQ(recorder.packets.back().message, 517u);
}

// A picture is shown only while it is still the renderer's current one; showing it tells the renderer.
TEST_F(CanvasViewsTest, PresentsOnlyTheCurrentPictureAndReportsIt) {
    const auto session = Session(21);
    RemoteDesktopCanvasView* canvas = AttachViewerCanvasForSession(session);
    ASSERT_NE(canvas, nullptr);
    canvas->SetScalingMode(ScalingMode::PixelToPixel);
    const std::uint64_t old = session->renderer->Picture().id;
    session->renderer->BeginPicture(PictureTransition::Reset, 0);
    session->renderer->CompletePictureTiles();
    const std::vector<std::uint32_t> pixels(32 * 16, 0xFF102030);
    canvas->Mailbox()->DeliverPixels(pixels.data(), 32, 16, old, render::RowSpan::All(16));
    canvas->PresentPendingFrame();
    EXPECT_EQ(canvas->ShownRevision(), 0u);
    EXPECT_EQ(canvas->Stats().stale, 1u);
    EXPECT_FALSE(session->renderer->Picture().presented);

    PresentCurrentPicture(*canvas, *session);
    EXPECT_EQ(canvas->ShownRevision(), session->renderer->Picture().id);
    EXPECT_TRUE(session->renderer->Picture().presented);
    EXPECT_EQ(canvas->Geometry().hostWidth, 64u);
    const QImage shown = canvas->native()->grab().toImage();
    const ContentRect content = canvas->Geometry().Content();
    EXPECT_EQ(shown.pixel(int(content.x + content.width / 2), int(content.y + content.height / 2)), 0xFF336699u);
    EXPECT_EQ(shown.pixel(1, 1), 0xFF000000u);  // the band around the picture
}

// A picture the renderer composes is shown as soon as the main thread runs, without waiting for a refresh; pictures
// composed before it runs are shown once, the newest.
TEST_F(CanvasViewsTest, ComposedPicturesArePresentedOnceFromTheMainQueue) {
    const auto session = Session(22);
    RemoteDesktopCanvasView* canvas = AttachViewerCanvasForSession(session);
    ASSERT_NE(canvas, nullptr);
    session->renderer->CompletePictureTiles();
    for (const std::uint32_t colour : {0xFF102030u, 0xFF405060u}) {
        const std::vector<std::uint32_t> pixels(64 * 48, colour);
        session->renderer->UpdateHostTexture(64, 48, pixels.data());
        ASSERT_TRUE(session->renderer->PresentLatestFrame());
    }
    EXPECT_EQ(canvas->ShownRevision(), 0u);

    RunMainQueue();
    EXPECT_EQ(canvas->ShownRevision(), session->renderer->Picture().id);
    EXPECT_TRUE(session->renderer->Picture().presented);
    EXPECT_EQ(canvas->Stats().scheduled, 1u);
    EXPECT_EQ(canvas->Stats().presents, 1u);
    canvas->SetScalingMode(ScalingMode::PixelToPixel);
    const QImage shown = canvas->native()->grab().toImage();
    const ContentRect content = canvas->Geometry().Content();
    EXPECT_EQ(shown.pixel(int(content.x + 2), int(content.y + 2)), 0xFF405060u);
}

// The splash covers a new tab until its picture is presented: a keyframe request after 3 s (once), the not-ready
// text after 20 s, and the cover ends when the picture is shown; the splash timer runs only while a splash exists.
TEST_F(CanvasViewsTest, SplashWaitsForThePresentedPicture) {
    const auto session = Session(31);
    RemoteDesktopCanvasView* canvas = AttachViewerCanvasForSession(session);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(tabs_.ActiveTabId(), 31u);
    ShowConnectSplash(31);
    VyRecoveryOverlayView* splash = SplashForSession(31);
    ASSERT_NE(splash, nullptr);
    EXPECT_FALSE(splash->IsHidden());
    EXPECT_TRUE(splash->Splash());
    EXPECT_TRUE(splash->Busy());
    EXPECT_EQ(splash->Detail(), kSplashPreparing);
    EXPECT_TRUE(SplashTimerRunning());

    now_ += 2.9;
    ConnectSplashTick();
    EXPECT_FALSE(KeyframeRequested(*session));
    now_ += 0.2;
    ConnectSplashTick();
    EXPECT_TRUE(KeyframeRequested(*session));
    now_ += 10;
    ConnectSplashTick();
    EXPECT_FALSE(KeyframeRequested(*session));
    EXPECT_EQ(splash->Detail(), kSplashPreparing);
    now_ += 8;
    ConnectSplashTick();
    EXPECT_EQ(splash->Detail(), kSplashNotReady);
    EXPECT_FALSE(splash->Busy());

    session->renderer->CompletePictureTiles();
    PresentCurrentPicture(*canvas, *session);
    ConnectSplashTick();
    EXPECT_EQ(SplashForSession(31), nullptr);
    EXPECT_FALSE(SplashTimerRunning());
}

// A picture reset covers the tab again with a fresh splash (its own 3 s keyframe request); a second reset keeps the
// first start time; a failed presentation says so and stays.
TEST_F(CanvasViewsTest, PictureResetBringsTheSplashBack) {
    const auto session = Session(41);
    RemoteDesktopCanvasView* canvas = AttachViewerCanvasForSession(session);
    session->renderer->CompletePictureTiles();
    PresentCurrentPicture(*canvas, *session);
    ASSERT_EQ(SplashForSession(41), nullptr);

    session->renderer->BeginPicture(PictureTransition::Reset, 0);
    NotifyViewerPictureReset(41);
    RunMainQueue();
    ASSERT_NE(SplashForSession(41), nullptr);
    now_ += 2;
    NotifyViewerPictureReset(41);
    RunMainQueue();
    now_ += 1.5;  // 3.5 s after the first reset, 1.5 s after the second
    ConnectSplashTick();
    EXPECT_TRUE(KeyframeRequested(*session));

    session->presentationStopped.store(true);
    ConnectSplashTick();
    ASSERT_NE(SplashForSession(41), nullptr);
    EXPECT_EQ(SplashForSession(41)->Detail(), kSplashCouldNotRecover);
    EXPECT_FALSE(SplashForSession(41)->Busy());

    session->running.store(false);
    ConnectSplashTick();
    EXPECT_EQ(SplashForSession(41), nullptr);
}

TEST_F(CanvasViewsTest, NoSplashForMeetingsOrUnderARecoveryOverlay) {
    const auto meeting = Session(51, true);
    AttachViewerCanvasForSession(meeting);
    NotifyViewerPictureReset(51);
    RunMainQueue();
    EXPECT_EQ(SplashForSession(51), nullptr);

    const auto recovering = Session(52);
    AttachViewerCanvasForSession(recovering);
    VyRecoveryOverlayView recovery;
    tabs_.RecoveryOverlays()[52] = &recovery;
    ShowConnectSplash(52);
    EXPECT_EQ(SplashForSession(52), nullptr);
    tabs_.RecoveryOverlays().erase(52);
}

// Detaching the active tab's canvas returns to the dashboard; detaching another leaves the active tab.
TEST_F(CanvasViewsTest, DetachingReturnsToTheDashboardOnlyForTheActiveTab) {
    const auto first = Session(61);
    const auto second = Session(62);
    AttachViewerCanvasForSession(first);
    AttachViewerCanvasForSession(second);
    ShowConnectSplash(62);
    ASSERT_EQ(tabs_.ActiveTabId(), 62u);
    DetachViewerCanvasForSession(61);
    EXPECT_EQ(tabs_.ActiveTabId(), 62u);
    EXPECT_FALSE(tabs_.Canvases().contains(61));
    EXPECT_FALSE(first->canvasAttached.load());
    EXPECT_TRUE(second->canvasAttached.load());
    DetachViewerCanvasForSession(62);
    EXPECT_EQ(tabs_.ActiveTabId(), 0u);
    EXPECT_EQ(CanvasForSession(62), nullptr);
    EXPECT_EQ(SplashForSession(62), nullptr);
    EXPECT_TRUE(tabs_.SplashOverlays().empty());
}

// A closed tab takes its support chat with it (and closes the chat box if it showed that chat); another tab's
// conversation stays.
TEST_F(CanvasViewsTest, DetachingForgetsTheSessionsChatOnly) {
    const auto closing = Session(63);
    const auto staying = Session(64);
    AttachViewerCanvasForSession(closing);
    AttachViewerCanvasForSession(staying);
    for (const std::uint64_t id : {63u, 64u}) {
        supportchat::viewer::Attach(id, "peer", "key", [](const std::uint8_t*, std::size_t) { return true; });
        supportchat::viewer::OnMessage(id, static_cast<std::uint16_t>(chatwire::Kind::Message), 1, "hello");
    }
    tabs_.SetChatOpenFor(63);
    DetachViewerCanvasForSession(63);
    EXPECT_FALSE(supportchat::viewer::Available(63));
    EXPECT_EQ(tabs_.ChatOpenFor(), 0u);
    EXPECT_TRUE(supportchat::viewer::Available(64));
    EXPECT_EQ(supportchat::viewer::Unread(64), 1u);
    DetachViewerCanvasForSession(64);
    EXPECT_FALSE(supportchat::viewer::Available(64));
}

TEST_F(CanvasViewsTest, RecoveryOverlayButtonsFollowTheirLabels) {
    double clock = 5.0;
    VyRecoveryOverlayView overlay([&clock] { return clock; });
    Render(overlay, 760, 620);
    for (const double x : {100.0, 380.0, 600.0}) {
        for (const double y : {100.0, 450.0, 500.0}) EXPECT_EQ(overlay.ButtonAt({x, y}), -1);
    }

    int pressed = -1;
    overlay.SetOnButton([&pressed](int index) { pressed = index; });
    overlay.SetSecondary("Close");
    Render(overlay, 760, 620);
    // Only the secondary button: centred on the middle, at index 1.
    int left = 760, right = 0, row = -1;
    for (int x = 0; x < 760; ++x) {
        for (int y = 300; y < 620 && row < 0; ++y) {
            if (overlay.ButtonAt({double(x), double(y)}) == 1) row = y;
        }
        if (row >= 0 && overlay.ButtonAt({double(x), double(row) + 1}) == 1) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    ASSERT_GE(row, 0);
    EXPECT_NEAR((left + right) / 2.0, 380, 1.5);
    overlay.MouseUp({{double(left + 5), double(row + 5)}});
    EXPECT_EQ(pressed, 1);

    overlay.SetPrimary("Reconnect");
    Render(overlay, 760, 620);
    // Both: the secondary on the left of the middle, the primary on the right.
    EXPECT_EQ(overlay.ButtonAt({360, double(row + 10)}), 1);
    EXPECT_EQ(overlay.ButtonAt({400, double(row + 10)}), 0);
    overlay.MouseUp({{400, double(row + 10)}});
    EXPECT_EQ(pressed, 0);
}

// The overlay's drawing scales with its size between 0.55 and 1.35: a button is 34 points high at scale 1.
TEST_F(CanvasViewsTest, RecoveryOverlayScalesWithinItsLimits) {
    const struct {
        double width, height, scale;
    } cases[] = {{417, 700, 0.55}, {900, 340, 0.55}, {760, 620, 1.0}, {1030, 840, 1.35}, {2000, 1500, 1.35}};
    for (const auto& c : cases) {
        VyRecoveryOverlayView overlay([] { return 1.0; });
        overlay.SetPrimary("Reconnect");
        Render(overlay, c.width, c.height);
        int rows = 0;
        for (int y = 0; y < int(c.height); ++y) rows += overlay.ButtonAt({c.width / 2, y + 0.5}) == 0 ? 1 : 0;
        EXPECT_NEAR(rows, 34 * c.scale, 1.0) << c.width << " x " << c.height;
    }
}

TEST_F(CanvasViewsTest, RedrawTimerRunsOnlyWhileBusyAndShown) {
    VyRecoveryOverlayView overlay;
    EXPECT_FALSE(overlay.RedrawTimerRunning());  // not in a shown window
    tabs_.Root().AddSubview(overlay);
    tabs_.Window().MakeKeyAndOrderFront();
    overlay.SetHidden(false);
    EXPECT_TRUE(overlay.RedrawTimerRunning());
    overlay.SetBusy(false);
    EXPECT_FALSE(overlay.RedrawTimerRunning());
    overlay.SetBusy(true);
    overlay.SetHidden(true);
    EXPECT_FALSE(overlay.RedrawTimerRunning());
    overlay.RemoveFromSuperview();
}

// One or two drops fall per 1.6 s rhythm while busy and are gone after falling 150 units; none start while idle.
TEST_F(CanvasViewsTest, DropsFallInTheSqueezeRhythm) {
    VyRecoveryOverlayView overlay([] { return 0.0; });
    std::size_t most = 0;
    for (int frame = 0; frame <= 96; ++frame) {  // 1.6 s at 60 frames a second
        overlay.StepDrops(frame / 60.0, 1 / 60.0);
        most = std::max(most, overlay.DropCount());
    }
    EXPECT_GE(most, 1u);
    EXPECT_LE(most, 2u);
    overlay.SetBusy(false);
    for (int frame = 0; frame < 120; ++frame) overlay.StepDrops(1.6 + frame / 60.0, 1 / 60.0);
    EXPECT_EQ(overlay.DropCount(), 0u);
    EXPECT_DOUBLE_EQ(overlay.Squeeze(0.7), 0.0);
}

// The README's pictures: the connect splash, the recovery overlay and a notice toast over a session.
TEST_F(CanvasViewsTest, RendersTheSplashTheRecoveryOverlayAndTheToast) {
    double clock = 0.62;  // mid-squeeze: a drop is forming
    VyRecoveryOverlayView splash([&clock] { return clock; });
    splash.SetSplash(true);
    splash.SetDetail(kSplashPreparing);
    for (double t = 0; t <= 0.62; t += 1 / 60.0) splash.StepDrops(t, 1 / 60.0);
    clock = 0.0;
    splash.RestartTimer();
    clock = 0.62;
    const QImage splashImage = Render(splash, 760, 480);
    EXPECT_EQ(splashImage.pixel(3, 3), 0xFF081220u);
    SavePicture(splashImage, "session-splash.png");

    clock = 0.0;
    VyRecoveryOverlayView recovery([&clock] { return clock; });
    recovery.SetTitle("Connection lost");
    recovery.SetDetail("Reconnecting to the remote computer");
    recovery.SetPrimary("Reconnect");
    recovery.SetSecondary("Close tab");
    clock = 83.4;
    const QImage recoveryImage = Render(recovery, 760, 480);
    SavePicture(recoveryImage, "session-recovery.png");
    int primaryX = -1, primaryY = -1;
    for (int y = 0; y < 480 && primaryX < 0; y += 2) {
        for (int x = 380; x < 760; x += 2) {
            if (recovery.ButtonAt({double(x), double(y)}) == VyRecoveryOverlayView::kPrimaryButton) {
                primaryX = x + 10;
                primaryY = y + 8;
                break;
            }
        }
    }
    ASSERT_GE(primaryX, 0);
    EXPECT_EQ(QColor(recoveryImage.pixel(primaryX, primaryY)), QColor(76, 141, 255));

    const auto session = Session(71);
    RemoteDesktopCanvasView* canvas = AttachViewerCanvasForSession(session);
    session->renderer->CompletePictureTiles();
    PresentCurrentPicture(*canvas, *session);
    tabs_.ShowSessionNotice("Clipboard synced from the remote computer");
    VyNoticeToastView* toast = tabs_.Toast();
    ASSERT_NE(toast, nullptr);
    EXPECT_FALSE(toast->IsHidden());
    const QImage toastImage = tabs_.Root().native()->grab(QRect(120, 0, 400, 60)).toImage();
    SavePicture(toastImage, "session-toast.png");
    const platform::ui::ViewRect frame = toast->Frame();
    EXPECT_DOUBLE_EQ(frame.y, 12);
    EXPECT_NEAR(frame.x + frame.width / 2, 320, 0.5);
    // The pill's fill at alpha 235 over the session's picture (0x336699).
    const QColor pill(toastImage.pixel(int(frame.x - 120 + 8), int(frame.y + 16)));
    EXPECT_NEAR(pill.red(), (28 * 235 + 0x33 * 20) / 255.0, 1.5);
    EXPECT_NEAR(pill.green(), (29 * 235 + 0x66 * 20) / 255.0, 1.5);
    EXPECT_NEAR(pill.blue(), (33 * 235 + 0x99 * 20) / 255.0, 1.5);
}

// The toast stays 4 s after its last notice and then fades out; a longer text is cut at 560 points.
TEST_F(CanvasViewsTest, ToastHidesFourSecondsAfterTheLastNotice) {
    const auto session = Session(81);
    AttachViewerCanvasForSession(session);
    tabs_.ShowSessionNotice("First");
    VyNoticeToastView* toast = tabs_.Toast();
    ASSERT_NE(toast, nullptr);
    tabtest::RunUiUntil([] { return false; }, 3s);
    tabs_.ShowSessionNotice("Second");
    tabtest::RunUiUntil([] { return false; }, 1500ms);  // 4.5 s after the first
    EXPECT_FALSE(toast->IsHidden());
    EXPECT_TRUE(tabtest::RunUiUntil([toast] { return toast->IsHidden(); }, 4s));
    toast->Show(std::string(300, 'x'));
    EXPECT_DOUBLE_EQ(toast->IntrinsicSize().width, VyNoticeToastView::kMaxWidth);
}

}  // namespace
}  // namespace vorlyn::viewer
