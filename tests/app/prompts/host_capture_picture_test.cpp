// What viewers receive of a host's screen under a real window manager: the camera card and a consent prompt show on
// the screen, each in a frame of the manager's, and the captured picture is the desktop without either. A consent
// prompt opens above the active main window there too.
// VORLYN_HOST_CAPTURE_SCREENSHOT=<file.png> writes the screen and the captured picture side by side;
// VORLYN_PROMPT_WM_SCREENSHOT=<file.png> the screen with the prompt above the main window.

#include <poll.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/prompt/consent_prompt.h"
#include "app/prompts/install_prompt_ui.h"
#include "app/prompts/prompt_session.h"
#include "calls/cameracard/camera_card_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"
#include "tests/app/prompts/prompt_test_support.h"
#include "tests/calls/cameracard/fake_card_world.h"
#include "tests/support/window_manager.h"
#include "tests/support/x11_test_screen.h"
// After Qt and gtest: Xlib defines macros with common names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::uint64_t kPromptToken = 91;

// The screen, its window manager and the application on it, once for the process: Qt connects to one display only.
struct Desktop {
    std::unique_ptr<test::X11TestScreen> screen;
    std::unique_ptr<test::WindowManager> manager;
    std::string skipReason;
};

Desktop& TheDesktop() {
    static auto* desktop = [] {
        auto* made = new Desktop;
        made->screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kWidth, kHeight), 1940,
                                                  made->skipReason);
        if (!made->screen) return made;
        made->manager = test::WindowManager::Start(made->screen->connection(), made->screen->name(),
                                                   made->skipReason);
        if (!made->manager) return made;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::ui::Application::Start("vorlyn-capture-picture-test");
        macprompt::InstallPromptUi();
        return made;
    }();
    return *desktop;
}

// A desktop to look at: a published background in one colour and a managed document window with a few lines.
void LayOutDesktop(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap background = XCreatePixmap(display, root, kWidth, kHeight, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, background, 0, nullptr);
    XSetForeground(display, gc, 0x3A5A78);
    XFillRectangle(display, background, gc, 0, 0, kWidth, kHeight);
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, root, background);
    XChangeProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&background), 1);
    XClearWindow(display, root);

    const ::Window document = XCreateSimpleWindow(display, root, 60, 50, 520, 380, 0, 0, 0xF4F6F9);
    XStoreName(display, document, "Quarterly report");
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 60;
    hints.y = 50;
    hints.width = 520;
    hints.height = 380;
    XSetWMNormalHints(display, document, &hints);
    const int lengths[] = {300, 460, 420, 440, 380, 0, 460, 400, 450, 220};
    for (int i = 0; i < 10; ++i) {
        if (lengths[i] == 0) continue;
        const ::Window line = XCreateSimpleWindow(display, document, 30, 40 + i * 30, static_cast<unsigned>(lengths[i]),
                                                  i == 0 ? 14 : 8, 0, 0, i == 0 ? 0x2B3440 : 0xB8C0CC);
        XMapWindow(display, line);
    }
    XMapWindow(display, document);
    XSync(display, False);
}

// The picture as BGRA rows of width * 4 bytes, opaque.
std::vector<std::uint8_t> Pixels(const platform::PixelBuffer& buffer) {
    std::vector<std::uint8_t> pixels(std::size_t(buffer.width) * buffer.height * 4);
    for (std::uint32_t y = 0; y < buffer.height; ++y) {
        std::copy_n(buffer.Row(y), std::size_t(buffer.width) * 4, pixels.data() + std::size_t(y) * buffer.width * 4);
    }
    return pixels;
}

struct Area {
    int x, y, width, height;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// A top-level window's area on the root, border included.
Area AreaOf(Display* display, unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    return Area{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                attributes.height + 2 * attributes.border_width};
}

// How the captured picture compares with the screen: pixels of another colour outside the left-out frames, and
// pixels of the same colour inside them (the fourth byte of each ignored).
struct Comparison {
    std::size_t differentOutside = 0;
    std::size_t sameInside = 0;
    std::size_t inside = 0;
};

Comparison Compare(const std::vector<std::uint8_t>& captured, const std::vector<std::uint8_t>& screen,
                   const std::vector<Area>& leftOut) {
    Comparison result;
    if (captured.size() != screen.size()) return {.differentOutside = captured.size()};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = (std::size_t(y) * kWidth + x) * 4;
            const bool same = captured[i] == screen[i] && captured[i + 1] == screen[i + 1] &&
                              captured[i + 2] == screen[i + 2];
            if (std::ranges::any_of(leftOut, [&](const Area& area) { return area.Contains(x, y); })) {
                ++result.inside;
                result.sameInside += same ? 1 : 0;
            } else {
                result.differentOutside += same ? 0 : 1;
            }
        }
    }
    return result;
}

QImage ToImage(const std::vector<std::uint8_t>& bgra) {
    QImage image(reinterpret_cast<const uchar*>(bgra.data()), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
    return image.copy();
}

class HostCapturePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TheDesktop().manager) GTEST_SKIP() << TheDesktop().skipReason;
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
        const std::optional<platform::X11DisplayList> displays = platform::ListDisplays();
        ASSERT_TRUE(displays && !displays->monitors.empty());
        monitor_ = displays->monitors.front().id;
    }
    void TearDown() override { macprompt::FinishAllOpenPrompts(); }
    // The manager ends with the suite; the server and the application stay to the process's end, as Qt needs.
    static void TearDownTestSuite() { TheDesktop().manager.reset(); }

    std::unique_ptr<platform::X11StreamCapture> Open(std::vector<std::uint32_t> excluded) {
        std::string error;
        const platform::StreamConfiguration configuration{0, 0, 1000, 3};
        auto capture = platform::X11StreamCapture::Open(TheDesktop().screen->name(), monitor_, configuration,
                                                        std::move(excluded), [] {}, error);
        EXPECT_TRUE(capture) << error;
        return capture;
    }

    // Pumps the application and the capture until `settled` holds for the newest picture; false when it never does
    // in time. Pictures come only when something changed, so the newest one stands until then.
    template <typename Settled>
    static bool CaptureUntil(platform::X11StreamCapture& capture, std::vector<std::uint8_t>& newest,
                             Settled settled) {
        return QTest::qWaitFor(
            [&] {
                platform::X11StreamCapture::Outcome outcome = capture.Step();
                if (outcome.failure) return true;
                if (outcome.sample) newest = Pixels(*outcome.sample->buffer);
                return !newest.empty() && settled(newest);
            },
            30000);
    }

    std::uint32_t monitor_ = 0;
};

TEST_F(HostCapturePictureTest, TheCameraCardAndAPromptAreOnTheScreenButNotInTheCapturedPicture) {
    Desktop& desktop = TheDesktop();
    Display* display = desktop.screen->connection();
    LayOutDesktop(display);

    // The camera card rings, a consent prompt asks, both left out by the ids the application knows.
    auto source = std::make_unique<remotecamera::test::FakeCardSource>();
    auto environment = std::make_unique<remotecamera::test::FakeCardEnvironment>();
    remotecamera::CallSnapshot call;
    call.session = 7;
    call.connectionId = 42;
    call.peerName = L"Ann Baker";
    call.state = remotecamera::ConsentState::Ringing;
    source->call = call;
    remotecamera::test::FakeCardEnvironment& cardWorld = *environment;
    remotecamera::CameraCardController card(std::move(source), std::move(environment));
    card.Show();
    cardWorld.ExcludeNow();
    ASSERT_FALSE(cardWorld.published.empty());
    const std::uint32_t cardWindow = cardWorld.published.back();

    auto answer = std::async(std::launch::async, [] {
        macprompt::ConsentSpec spec;
        spec.who = "482 915 736";
        spec.sub = "Ann Baker - Help Desk";
        spec.token = kPromptToken;
        spec.timeout = 0;  // no countdown: the picture is the same however long the capture takes
        return macprompt::AskConsent(spec);
    });
    // Closed before the worker is waited for at the end, also when the test fails.
    struct CloseAtEnd {
        ~CloseAtEnd() { macprompt::FinishAllOpenPrompts(); }
    } closeAtEnd;
    const auto prompt = macprompt::test::WaitForPrompt(kPromptToken);
    ASSERT_NE(prompt, nullptr);
    const auto promptWindow = static_cast<std::uint32_t>(prompt->Window()->NativeId());
    unsigned long cardFrame = 0;
    unsigned long promptFrame = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cardFrame = desktop.manager->FrameOf(cardWindow);
            promptFrame = desktop.manager->FrameOf(promptWindow);
            return cardFrame != 0 && promptFrame != 0;
        },
        15000))
        << "the manager did not frame the card and the prompt";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.Panel().native()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt->Window()->native()));
    // Both open in the middle; the user moves them apart, the card to the bottom-right corner.
    const platform::ui::ViewRect cardAt = card.Panel().Frame();
    const platform::ui::ViewRect promptAt = prompt->Window()->Frame();
    card.Panel().SetFrame({kWidth - cardAt.width - 24, kHeight - cardAt.height - 24, cardAt.width, cardAt.height});
    prompt->Window()->SetFrame({24, 60, promptAt.width, promptAt.height});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            XSync(display, False);
            return AreaOf(display, cardFrame).x > kWidth / 3 && AreaOf(display, promptFrame).x < kWidth / 4;
        },
        10000))
        << "the window manager did not move them";
    // Where the frames lie now: the manager may still be finishing a move it has begun.
    std::vector<Area> leftOut;

    // The picture is the screen everywhere but where the two frames lie, and there it is what lies beneath them.
    auto capture = Open({cardWindow, promptWindow});
    ASSERT_TRUE(capture);
    std::vector<std::uint8_t> captured;
    std::vector<std::uint8_t> screen;
    Comparison comparison;
    const bool settled = CaptureUntil(*capture, captured, [&](const std::vector<std::uint8_t>& pixels) {
        XSync(display, False);
        leftOut = {AreaOf(display, cardFrame), AreaOf(display, promptFrame)};
        screen = desktop.screen->ReadBgra(0, 0, kWidth, kHeight);
        comparison = Compare(pixels, screen, leftOut);
        // A frame's edge may match what lies beneath it; its inside never does.
        return comparison.differentOutside == 0 && comparison.sameInside * 5 < comparison.inside;
    });
    EXPECT_TRUE(settled) << comparison.differentOutside << " pixels differ outside the left-out frames, "
                         << comparison.sameInside << " of " << comparison.inside << " inside them show on the screen";

    if (const char* path = std::getenv("VORLYN_HOST_CAPTURE_SCREENSHOT"); path != nullptr && *path != '\0') {
        ASSERT_TRUE(settled);
        constexpr int kMargin = 24;
        constexpr int kCaption = 28;
        QImage sheet(kMargin * 3 + kWidth * 2, kMargin * 2 + kCaption + kHeight, QImage::Format_RGB32);
        sheet.fill(QColor(226, 230, 236));
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(QColor(40, 48, 60));
        painter.drawText(QRect(kMargin, kMargin, kWidth, kCaption), Qt::AlignLeft | Qt::AlignTop,
                         "The host's screen");
        painter.drawText(QRect(kMargin * 2 + kWidth, kMargin, kWidth, kCaption), Qt::AlignLeft | Qt::AlignTop,
                         "The picture its viewers receive");
        painter.drawImage(kMargin, kMargin + kCaption, ToImage(screen));
        painter.drawImage(kMargin * 2 + kWidth, kMargin + kCaption, ToImage(captured));
        painter.end();
        ASSERT_TRUE(sheet.save(QString::fromUtf8(path), "PNG"));
    }

    macprompt::FinishAllOpenPrompts();
    ASSERT_TRUE(macprompt::test::WaitForAnswer(answer));
    card.Finish();
}

// Whether `upper` lies above `lower` among the root's children.
bool StackedAbove(Display* display, unsigned long upper, unsigned long lower) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    int upperAt = -1, lowerAt = -1;  // bottom to top
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == upper) upperAt = static_cast<int>(i);
        if (children[i] == lower) lowerAt = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

TEST_F(HostCapturePictureTest, APromptOpensAboveTheActiveMainWindowInTheManagersFrame) {
    Desktop& desktop = TheDesktop();
    Display* display = desktop.screen->connection();
    platform::ui::Window main({40, 40, 640, 480}, platform::ui::kWindowTitled | platform::ui::kWindowResizable);
    main.MakeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.native()));
    const unsigned long mainFrame = desktop.manager->WaitUntilFramed(main.NativeId());
    ASSERT_NE(mainFrame, 0u) << "the manager did not frame the main window";

    auto answer = std::async(std::launch::async, [] {
        macprompt::ConsentSpec spec;
        spec.who = "482 915 736";
        spec.sub = "Ann Baker - Help Desk";
        spec.token = kPromptToken + 1;
        return macprompt::AskConsent(spec);
    });
    struct CloseAtEnd {
        ~CloseAtEnd() { macprompt::FinishAllOpenPrompts(); }
    } closeAtEnd;
    const auto prompt = macprompt::test::WaitForPrompt(kPromptToken + 1);
    ASSERT_NE(prompt, nullptr);
    const unsigned long promptFrame = desktop.manager->WaitUntilFramed(prompt->Window()->NativeId());
    ASSERT_NE(promptFrame, 0u) << "the manager did not frame the prompt";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt->Window()->native()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return StackedAbove(display, promptFrame, mainFrame); }, 10000))
        << "the prompt's frame is not above the main window's";

    if (const char* path = std::getenv("VORLYN_PROMPT_WM_SCREENSHOT"); path != nullptr && *path != '\0') {
        QTest::qWait(200);  // the prompt's first drawing reaches the screen
        ASSERT_TRUE(ToImage(desktop.screen->ReadBgra(0, 0, kWidth, kHeight)).save(QString::fromUtf8(path), "PNG"));
    }
    macprompt::FinishAllOpenPrompts();
    ASSERT_TRUE(macprompt::test::WaitForAnswer(answer));
}

}  // namespace
}  // namespace vorlyn
