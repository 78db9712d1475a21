// The real prompts and banner on a private X server: a worker's consent prompt answered by a click
// through XTest, and the host's viewer connection end to end (a viewer without a password makes
// the prompt appear; the answer on the screen lets it in or turns it away; the banner shows it while
// it is connected). Skipped where Xvfb or XTest is missing. No window manager runs here: a prompt still opens above
// the active main window (VORLYN_PROMPT_NO_WM_SCREENSHOT=<file.png> writes the screen then).

#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/prompt/consent_prompt.h"
#include "app/prompts/consent_panel.h"
#include "app/prompts/install_prompt_ui.h"
#include "app/prompts/prompt_session.h"
#include "foundation/byte_writer.h"
#include "host/capture/video/testing/video_backend_script.h"
#include "host/overlays/session_banner.h"
#include "host/session/broadcast/host_broadcast_engine.h"
#include "host/session/host_connection.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "platform/testing/scripted_screen_capture.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/app/prompts/prompt_test_support.h"
#include "tests/net/loopback_stream.h"
#include "tests/net/password_home_suite.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
// After Qt and gtest: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The host's screen and user interface, once for the process: Qt connects to one display only.
struct XTestDesktop {
    std::unique_ptr<test::X11TestScreen> screen;
    std::string skipReason;
};

XTestDesktop& TheXTestDesktop() {
    static auto* desktop = [] {
        auto* made = new XTestDesktop;
        made->screen = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(800, 600), 960,
                                                  made->skipReason);
        if (!made->screen) return made;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(made->screen->connection(), &event, &error, &major, &minor)) {
            made->skipReason = "the Xvfb offers no XTest";
            made->screen.reset();
            return made;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platform::ui::Application::Start("vorlyn-prompt-test");
        macprompt::InstallPromptUi();
        return made;
    }();
    return *desktop;
}

// The top-level X window holding `window`: itself without a window manager, its frame with one.
::Window TopLevelOf(Display* x, ::Window window) {
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, window, &root, &parent, &children, &count)) return window;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

// Whether `upper` is stacked above `lower` on the screen.
bool StackedAbove(Display* x, ::Window upper, ::Window lower) {
    upper = TopLevelOf(x, upper);
    lower = TopLevelOf(x, lower);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    int upperAt = -1, lowerAt = -1;  // bottom to top
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == upper) upperAt = static_cast<int>(i);
        if (children[i] == lower) lowerAt = static_cast<int>(i);
    }
    if (children) XFree(children);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

// Clicks the middle of a consent button of the open prompt, on the screen as a user would.
void ClickButton(const macprompt::PromptSession& session, int button) {
    const macprompt::ConsentView* view = macprompt::test::ConsentViewOf(session);
    ASSERT_NE(view, nullptr);
    const platform::ui::ViewRect frame = session.Window()->Frame();
    const macprompt::ConsentButtons buttons =
        macprompt::LayoutConsentButtons(view->Shown(), frame.width, frame.height);
    const ui::Rect& rect = button == 0 ? buttons.decline : button == 1 ? buttons.viewOnly : buttons.allow;
    Display* x = TheXTestDesktop().screen->connection();
    XTestFakeMotionEvent(x, -1, static_cast<int>(frame.x + (rect.left + rect.right) / 2),
                         static_cast<int>(frame.y + (rect.top + rect.bottom) / 2), CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

class PromptXvfbTest : public test::PasswordHomeSuite {
protected:
    void SetUp() override {
        if (!TheXTestDesktop().screen) GTEST_SKIP() << TheXTestDesktop().skipReason;
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
    }
    void TearDown() override {
        macprompt::FinishAllOpenPrompts();
        QTest::qWait(20);
    }
};

TEST_F(PromptXvfbTest, AWorkerGetsTheAnswerOfTheButtonClickedOnTheScreen) {
    const std::pair<int, int> cases[] = {
        {2, macprompt::kAllowed}, {1, macprompt::kViewOnly}, {0, macprompt::kDeclined}};
    for (const auto& [button, expected] : cases) {
        SCOPED_TRACE(button);
        auto answer = std::async(std::launch::async, [] {
            macprompt::ConsentSpec spec;
            spec.who = "987 654 321";
            spec.token = 71;
            return macprompt::AskConsent(spec);
        });
        const auto session = macprompt::test::WaitForPrompt(71);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(session->Window()->native()));
        ClickButton(*session, button);
        ASSERT_TRUE(macprompt::test::WaitForAnswer(answer));
        EXPECT_EQ(answer.get(), expected);
    }
}

// A prompt asked while the application's main window is active and covers the place where the prompt opens
// comes up above it: the button clicked on the screen is the prompt's, not the window's beneath.
TEST_F(PromptXvfbTest, APromptOpensAboveTheActiveMainWindow) {
    platform::ui::Window main({0, 0, 800, 600}, platform::ui::kWindowTitled | platform::ui::kWindowResizable);
    main.MakeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.native()));
    auto answer = std::async(std::launch::async, [] {
        macprompt::ConsentSpec spec;
        spec.who = "123 456 789";
        spec.token = 72;
        return macprompt::AskConsent(spec);
    });
    const auto session = macprompt::test::WaitForPrompt(72);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(session->Window()->native()));
    Display* x = TheXTestDesktop().screen->connection();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return StackedAbove(x, static_cast<::Window>(session->Window()->native()->winId()),
                                static_cast<::Window>(main.native()->winId()));
        },
        10000))
        << "the prompt did not come above the main window";
    if (const char* path = std::getenv("VORLYN_PROMPT_NO_WM_SCREENSHOT"); path != nullptr && *path != '\0') {
        // The whole screen, once the prompt has been drawn above the window.
        QTest::qWait(200);
        const std::vector<std::uint8_t> screen = TheXTestDesktop().screen->ReadBgra(0, 0, 800, 600);
        ASSERT_EQ(screen.size(), std::size_t{800} * 600 * 4);
        const QImage image(screen.data(), 800, 600, 800 * 4, QImage::Format_RGB32);
        ASSERT_TRUE(image.save(QString::fromUtf8(path), "PNG"));
    }
    ClickButton(*session, 2);
    ASSERT_TRUE(macprompt::test::WaitForAnswer(answer)) << "the click did not reach the prompt";
    EXPECT_EQ(answer.get(), macprompt::kAllowed);
}

// A broadcast engine of the test's own: the real capture session over a scripted display, no video encoder.
struct ScriptedEngine {
    ScriptedEngine() {
        backend->SetMonitors({platform::X11Monitor{.id = 3, .width = 96, .height = 64, .primary = true}});
        script->SetOpenResult(false);
    }

    test::ScopedEnv noWidth{"VORLYN_CAPTURE_WIDTH", std::nullopt};
    std::shared_ptr<platform::ScriptedScreenCaptureBackend> backend =
        std::make_shared<platform::ScriptedScreenCaptureBackend>();
    std::shared_ptr<VideoBackendScript> script = VideoBackendScript::Make();
    ScopedVideoBackendOverride noVideo{script->Factory()};
    hostbroadcast::HostBroadcastEngine engine{backend};
};

// One host viewer connection on a socket pair, served on a thread as the listener would; the test's
// worker threads play the viewer on the other end.
class HostRun {
public:
    explicit HostRun(hostbroadcast::HostBroadcastEngine& engine) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
        for (const int fd : fds_) test::SetSocketTimeouts(fd, test::kSocketTimeoutSeconds);
        thread_ = std::thread([this, &engine] {
            ServeHostViewerConnection(fds_[0], "DirectLanHost", false, {}, engine, {});
            ::shutdown(fds_[0], SHUT_RDWR);
        });
    }
    ~HostRun() {
        ::shutdown(fds_[1], SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        UnregisterSecureChannel(fds_[1]);
        for (const int fd : fds_) ::close(fd);
    }

    // The opening of a viewer without a password: handshake, identity, an empty password record; the verdict.
    Bytes AskWithoutPassword(const std::string& name) {
        if (!viewer_.Handshake(fds_[1], true, "PROMPT-VIEWER")) return {};
        RegisterSecureChannel(fds_[1], &viewer_);
        Bytes hello(AuthHello::kSize);
        if (!ChannelRecvAll(fds_[1], hello.data(), hello.size())) return {};
        if (!Send(EncodeIdentityRecord(name, "Acme", 0)) || !Send(EncodePasswordRecord(""))) return {};
        Bytes verdict(AuthVerdict::kSize);
        if (!ChannelRecvAll(fds_[1], verdict.data(), verdict.size())) return {};
        return verdict;
    }
    // The viewer announces the end of its session.
    bool End() {
        Bytes end(36, 0);
        SpanWriter(end).U32(0x494E5054).U32(1244).U64(1);
        return Send(end);
    }

private:
    bool Send(const Bytes& bytes) { return ChannelSendAll(fds_[1], bytes.data(), bytes.size()); }

    std::array<int, 2> fds_{-1, -1};
    SecureChannel viewer_;
    std::thread thread_;
};

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The prompt's waiting connection is the one whose token is open; there is one at a time here.
std::shared_ptr<macprompt::PromptSession> WaitForAnyPrompt() {
    std::shared_ptr<macprompt::PromptSession> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const auto& session : macprompt::OpenPrompts()) {
                if (session->Window() != nullptr && session->Window()->IsVisible()) found = session;
            }
            return found != nullptr;
        },
        10000);
    return found;
}

TEST_F(PromptXvfbTest, TheHostAsksOnItsScreenAndShowsTheAdmittedViewerOnTheBanner) {
    ScriptedEngine scripted;
    test::LogCapture log;
    const struct {
        int button;
        Bytes verdict;
    } cases[] = {
        {0, ToBytes(AuthVerdict{0, kReasonDeclined, 0, 0}.Encode())},
        {2, ToBytes(AuthVerdict{1, 0, 0, 0}.Encode())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        HostRun run(scripted.engine);
        auto verdict =
            std::async(std::launch::async, [&run] { return run.AskWithoutPassword("Ann\xE2\x80\xAE\nEvil"); });
        const auto prompt = WaitForAnyPrompt();
        ASSERT_NE(prompt, nullptr) << "no prompt on the host's screen";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt->Window()->native()));
        const macprompt::ConsentView* view = macprompt::test::ConsentViewOf(*prompt);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Shown().who, "Ann Evil - Acme") << "the peer's name, cleaned";
        ClickButton(*prompt, c.button);
        ASSERT_TRUE(macprompt::test::WaitForAnswer(verdict));
        EXPECT_EQ(verdict.get(), c.verdict);
        if (c.button != 2) continue;

        ASSERT_TRUE(QTest::qWaitFor([] { return !sessionbanner::ConnectedViewers().empty(); }, 10000));
        EXPECT_EQ(sessionbanner::ConnectedViewers().front().name, "Ann Evil - Acme");
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.Contains("[BANNER] Viewer connected - session bar window"); },
                                    5000));
        ASSERT_TRUE(run.End());
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.Contains("[BANNER] Last viewer left - banner removed."); },
                                    10000));
    }
}

}  // namespace
}  // namespace vorlyn
