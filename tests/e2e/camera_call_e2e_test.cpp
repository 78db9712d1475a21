// The camera call inside a remote-control session end to end: the built executable hosts in one network namespace
// with its own X server and a private sound server, vorlyn-lan-peer is the viewer in another, both with the
// test-pattern camera, the viewer's microphone a tone of that sound server. The viewer invites; the host's card rings
// at the centre of the screen, where the host's screen shows it and the viewer's received picture does not. A click
// the viewer sends passes through the card to a window beneath it, while a person's click at the same place (a
// second master pointer, which the host cannot take for its own injection) hits the card. The person accepts:
// each side decodes the other's camera and the viewer's tone plays on the host. After the viewer hangs up, its next
// invitation goes unanswered and both ends give it up after 30 s. Under a real window manager (openbox), which puts
// the card in a frame of its own, the viewer's picture holds neither the card nor its frame. Needs root, setpriv,
// Xvfb, XInput 2 and PulseAudio (and openbox for the second test); skipped with the reason where one is missing.

#include <signal.h>
#include <sys/stat.h>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/support/pcm_signals.h"
#include "tests/support/sink_recording.h"
#include "tests/support/pulse_server.h"
#include "tests/support/reported_picture.h"
#include "tests/support/x11_local_pointer.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/eventually.h"
#include "tests/support/window_manager.h"
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr test::BedAddresses kAddresses{"cc", "10.213.152.1", "10.213.153.2", "10.213.154.1"};
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// The ringing card, centred on the screen the first time it shows, and its Accept button within it.
constexpr int kCardWidth = 380;
constexpr int kCardHeight = 200;
// The active card, once the peer's picture is decoded.
constexpr int kActiveCardWidth = 236;
constexpr int kActiveCardHeight = 140;
constexpr int kCardX = (kScreenWidth - kCardWidth) / 2;
constexpr int kCardY = (kScreenHeight - kCardHeight) / 2;
constexpr int kAcceptX = kCardX + (79 + 209) / 2;
constexpr int kAcceptY = kCardY + (152 + 192) / 2;
// A place on the card's face away from its buttons, where both clicks land.
constexpr int kFaceX = kCardX + 40;
constexpr int kFaceY = kCardY + 100;
constexpr std::uint32_t kCardFill = 0x131921;
constexpr std::uint32_t kVideoBackground = 0x0A0E14;  // the picture's place while there is no picture
constexpr std::uint32_t kCardEdge = 0x495562;
constexpr std::uint32_t kBeneathFill = 0xD0A040;  // the test's window under the card
constexpr double kToneHz = 700;
constexpr double kQuietHz = 1460;
constexpr int kPeerSeconds = 300;
constexpr auto kSeeLimit = 30s;
// The invitation's 30 s time-out with room for the 100 ms tick and a loaded machine.
constexpr auto kTimeoutLimit = 36s;

template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = kSeeLimit) {
    return test::Eventually(done, limit);
}

bool Near(const std::uint8_t* bgra, std::uint32_t rgb, int tolerance = 12) {
    return std::abs(bgra[2] - static_cast<int>(rgb >> 16 & 0xFF)) <= tolerance &&
           std::abs(bgra[1] - static_cast<int>(rgb >> 8 & 0xFF)) <= tolerance &&
           std::abs(bgra[0] - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// The shares of a rectangle of `bgra` (rows of `stride` pixels), by default the card's, close to each colour.
struct Shares {
    double fill = 0;
    double edge = 0;
    double beneath = 0;
};

Shares SharesOfCard(std::span<const std::uint8_t> bgra, int stride, int left, int top, int width = kCardWidth,
                    int height = kCardHeight) {
    std::size_t fill = 0, edge = 0, beneath = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(top + y) * stride + left + x) * 4;
            fill += Near(p, kCardFill) || Near(p, kVideoBackground) ? 1 : 0;
            edge += Near(p, kCardEdge) ? 1 : 0;
            beneath += Near(p, kBeneathFill, 24) ? 1 : 0;
        }
    }
    const double all = static_cast<double>(width) * height;
    return {fill / all, edge / all, beneath / all};
}

// What a window shows, 4 bytes a pixel (B, G, R, 255); empty when it cannot be read.
std::vector<std::uint8_t> ReadWindowBgra(Display* x11, Window window, int width, int height) {
    XImage* image = XGetImage(x11, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint8_t> bgra;
    if (image->bits_per_pixel == 32) {
        bgra.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
            for (int x = 0; x < width; ++x) bgra.insert(bgra.end(), {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 0xFF});
        }
    }
    XFree(image->data);
    image->data = nullptr;
    XFree(image);
    return bgra;
}

// The mapped children of the root, each with its place, bottom to top.
struct Placed {
    Window window;
    XWindowAttributes attributes;
};

std::vector<Placed> MappedChildren(Display* x11) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Placed> mapped;
    if (!XQueryTree(x11, DefaultRootWindow(x11), &root, &parent, &children, &count)) return mapped;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x11, children[i], &attributes) && attributes.map_state == IsViewable) {
            mapped.push_back({children[i], attributes});
        }
    }
    if (children != nullptr) XFree(children);
    return mapped;
}

// Whether a card shows anywhere: ringing, or active with the peer's picture.
bool CardShown(Display* x11, bool active, Window except) {
    const int width = active ? kActiveCardWidth : kCardWidth;
    const int height = active ? kActiveCardHeight : kCardHeight;
    for (const Placed& child : MappedChildren(x11)) {
        if (child.window == except) continue;
        if (child.attributes.width == width && child.attributes.height == height) return true;
    }
    return false;
}

// The topmost mapped child of the root but `except` at exactly this place; 0 while there is none.
Window WindowAt(Display* x11, int x, int y, int width, int height, Window except) {
    Window found = 0;
    for (const Placed& child : MappedChildren(x11)) {
        if (child.window == except) continue;
        const XWindowAttributes& a = child.attributes;
        if (a.x == x && a.y == y && a.width == width && a.height == height) found = child.window;
    }
    return found;
}

// The mapped child of the root, not `except`, that holds a mapped window of the ringing card's size inside it: the
// frame a window manager put around the card. Null window while there is none.
Placed FramedCard(Display* x11, Window except) {
    for (const Placed& child : MappedChildren(x11)) {
        if (child.window == except) continue;
        std::vector<Window> queue{child.window};
        for (std::size_t next = 0; next < queue.size() && queue.size() < 64; ++next) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x11, queue[next], &root, &parent, &children, &count)) continue;
            bool found = false;
            for (unsigned i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                found = XGetWindowAttributes(x11, children[i], &attributes) && attributes.map_state == IsViewable &&
                        attributes.width == kCardWidth && attributes.height == kCardHeight;
                queue.push_back(children[i]);
            }
            if (children != nullptr) XFree(children);
            if (found) return child;
        }
    }
    return {0, {}};
}

// Whether pointer events land on `window`: its input shape is not empty.
bool TakesPointerEvents(Display* x11, Window window) {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x11, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count > 0;
}

class CameraCallEndToEndTest : public test::HostAndPeerTest {
protected:
    void SetUp() override {
        SetUpHostAndPeer(kAddresses, kScreenWidth, kScreenHeight, 1950);
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        sound_ = test::PulseServer::StartWithScript("load-module module-null-sink sink_name=host_out\n"
                                                    "load-module module-null-sink sink_name=viewer_out\n"
                                                    "load-module module-sine-source source_name=viewer_tone "
                                                    "rate=48000 frequency=700\n"
                                                    "set-default-sink host_out\n"
                                                    "set-default-source host_out.monitor\n",
                                                    why);
        if (!sound_) GTEST_SKIP() << why;
        // The application runs as another user: it must reach the server's socket.
        const fs::path socket = sound_->address().substr(std::string("unix:").size());
        ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
        local_ = test::X11LocalPointer::Create(screen_->name(), why);
        if (!local_) GTEST_SKIP() << why;
        hostEnvironment_ = {"PULSE_SERVER=" + sound_->address(), "VORLYN_TEST_CAMERA=1"};
    }

    void TearDown() override {
        if (beneath_ != 0) XDestroyWindow(screen_->connection(), beneath_);
        local_.reset();
        test::HostAndPeerTest::TearDown();
        sound_.reset();
    }

    fs::path PicturePath() const { return pictures_.path() / "picture.bin"; }

    std::string HostLines() { return (host_ ? host_->Output() : std::string()) + home_.Log(); }

    // Both outputs and the host's log.
    std::string Everything() { return Outputs() + "host log:\n" + home_.Log() + "\n"; }

    // A window of the test's own beneath the card, filled with kBeneathFill, that counts the presses it gets.
    // The test's window where the card will ring, mapped before the card exists: the card maps above it. (Mapped
    // beneath a card already shown, an automatically redirected window is painted over the card on this server.)
    void MapWindowWhereTheCardRings(int x = kCardX, int y = kCardY, int width = kCardWidth, int height = kCardHeight) {
        Display* const x11 = screen_->connection();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = kBeneathFill;
        attributes.event_mask = ButtonPressMask;
        beneath_ = XCreateWindow(x11, DefaultRootWindow(x11), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapWindow(x11, beneath_);
        XSync(x11, False);
    }

    // The test's window goes right beneath `above`, over every other window: the application may have raised its
    // main window over it meanwhile.
    void StackBeneath(Window above) {
        Display* const x11 = screen_->connection();
        XWindowChanges changes{};
        changes.sibling = above;
        changes.stack_mode = Below;
        XConfigureWindow(x11, beneath_, CWSibling | CWStackMode, &changes);
        XSync(x11, False);
    }

    // The person's pointer moves to (x, y); true once the card has seen it and takes pointer events again.
    bool PersonMovesOverTheCard(Window card, int x, int y) {
        local_->Move(x, y);
        return Eventually([&] { return TakesPointerEvents(screen_->connection(), card); }, 10s);
    }

    // The person presses Accept. The card's toolkit answers the core pointer's buttons, so the press is the core
    // pointer's, made at rest on Accept once the person's own pointer moved and the card takes pointer events
    // again; the server's implicit grab keeps the release on the card.
    void AcceptOnTheCard(Window card) {
        Display* const x11 = screen_->connection();
        XTestFakeMotionEvent(x11, -1, kAcceptX, kAcceptY, CurrentTime);
        XSync(x11, False);
        ASSERT_TRUE(PersonMovesOverTheCard(card, kFaceX, kFaceY)) << "the card let the person's pointer pass";
        XTestFakeButtonEvent(x11, 1, True, CurrentTime);
        XTestFakeButtonEvent(x11, 1, False, CurrentTime);
        XSync(x11, False);
    }

    // The presses the window beneath the card got since the last look.
    int PressesBeneath() {
        Display* const x11 = screen_->connection();
        XSync(x11, False);
        int presses = 0;
        XEvent event;
        while (XCheckTypedWindowEvent(x11, beneath_, ButtonPress, &event)) ++presses;
        return presses;
    }

    bool ViewerSays(const std::string& line, std::chrono::milliseconds limit = kSeeLimit) {
        return viewer_->WaitForOutput("PEER " + line, limit);
    }

    std::unique_ptr<test::PulseServer> sound_;
    std::unique_ptr<test::X11LocalPointer> local_;
    test::TempDir pictures_;
    Window beneath_ = 0;
};

TEST_F(CameraCallEndToEndTest, ThePersonAtTheHostAnswersAndAnUnansweredInvitationTimesOut) {
    const std::string id = StartHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->WaitForOutput(test::kDashboardUp, 30s)) << Everything();
    Display* const x11 = screen_->connection();
    MapWindowWhereTheCardRings();

    viewer_ = StartPeer({"dial", test::IdDigits(id), "--seconds", std::to_string(kPeerSeconds), "--rendezvous",
                         kAddresses.server, "--report-picture", PicturePath().string(), "--camera-call", "--click",
                         std::to_string(kFaceX) + "," + std::to_string(kFaceY) + "@" + std::to_string(kScreenWidth) +
                             "x" + std::to_string(kScreenHeight)},
                        {"PULSE_SERVER=" + sound_->address(), "PULSE_SINK=viewer_out", "PULSE_SOURCE=viewer_tone",
                         "VORLYN_TEST_CAMERA=1"});
    ASSERT_TRUE(ViewerSays("outcome accepted", test::kAcceptLimit)) << Everything();
    ASSERT_TRUE(ViewerSays("camera-call invited 1")) << Everything();

    // The card rings at the centre of the host's screen, above the test's window.
    Window card = 0;
    ASSERT_TRUE(Eventually([&] { return (card = WindowAt(x11, kCardX, kCardY, kCardWidth, kCardHeight, beneath_)) != 0; }))
        << "no ringing card at the centre of the screen\n" << Everything();
    StackBeneath(card);

    // The host's screen shows the card, topmost at its place; the viewer's picture shows what lies beneath it.
    Shares screen;
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::uint8_t> pixels = ReadWindowBgra(x11, card, kCardWidth, kCardHeight);
        if (pixels.empty()) return false;
        screen = SharesOfCard(pixels, kCardWidth, 0, 0);
        return screen.fill >= 0.3 && screen.edge > 0;
    })) << "the host's screen lacks the card: fill " << screen.fill << ", edge " << screen.edge;
    EXPECT_LT(screen.beneath, 0.05);
    Shares picture;
    EXPECT_TRUE(Eventually([&] {
        const auto reported = test::ReadReportedPicture(PicturePath());
        if (!reported || reported->width != kScreenWidth || reported->height != kScreenHeight) return false;
        picture = SharesOfCard(reported->bgra, kScreenWidth, kCardX, kCardY);
        return picture.beneath >= 0.95;
    })) << "the viewer's picture at the card's place: beneath " << picture.beneath << ", card fill "
        << picture.fill << ", the card is window " << std::hex << std::showbase << card << std::dec << "\n"
        << Everything();
    EXPECT_LT(picture.fill, 0.01) << "the viewer sees the card";

    // The viewer's click passes through the card; the person's click at the same place lands on it.
    PressesBeneath();
    ::kill(viewer_->Pid(), SIGUSR2);
    ASSERT_TRUE(ViewerSays("click sent 1")) << Everything();
    int presses = 0;
    EXPECT_TRUE(Eventually([&] { return (presses += PressesBeneath()) > 0; }, 10s))
        << "the viewer's click did not reach the window beneath the card\n" << Everything();
    // Beside the face's point, so that the move back to it before Accept is a motion the card sees.
    ASSERT_TRUE(PersonMovesOverTheCard(card, kFaceX + 1, kFaceY)) << "the card let the person's pointer pass";
    local_->Click(kFaceX + 1, kFaceY);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(PressesBeneath(), 0) << "the person's click went through the card";
    EXPECT_NE(WindowAt(x11, kCardX, kCardY, kCardWidth, kCardHeight, beneath_), 0u) << "the card stopped ringing";

    // The person accepts: both cameras flow and the viewer's tone plays on the host.
    AcceptOnTheCard(card);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ViewerSays("camera-call active")) << Everything();
    EXPECT_TRUE(ViewerSays("camera-call microphone on")) << Everything();
    EXPECT_TRUE(ViewerSays("camera-call peer frame 640 480")) << Everything();
    EXPECT_TRUE(Eventually([&] { return CardShown(x11, true, beneath_); })) << "no active card with the viewer's picture";
    EXPECT_TRUE(Eventually([&] { return HostLines().find("[CAMERA-RX] Decoded frame 1 (640x480") != std::string::npos; }))
        << Everything();
    std::vector<double> played;
    double over = 0;
    EXPECT_TRUE(Eventually([&] {
        played = test::RecordSinkOutput("host_out");
        if (played.empty()) return false;
        over = test::ToneLevelDb(played, kToneHz, 48000) - test::ToneLevelDb(played, kQuietHz, 48000);
        return over >= 20;
    })) << "the viewer's tone is " << over << " dB over a quiet frequency on the host\n" << Everything();

    // The viewer hangs up and invites again; nobody answers.
    ::kill(viewer_->Pid(), SIGUSR1);
    ASSERT_TRUE(ViewerSays("camera-call ended")) << Everything();
    ASSERT_TRUE(Eventually([&] { return !CardShown(x11, true, beneath_) && !CardShown(x11, false, beneath_); }, 10s))
        << "the host's card stayed after the call ended";
    const std::size_t endedBefore = viewer_->Output().size();
    ::kill(viewer_->Pid(), SIGUSR1);
    ASSERT_TRUE(ViewerSays("camera-call invited 2")) << Everything();
    const auto invited = Clock::now();
    EXPECT_TRUE(Eventually([&] { return HostLines().find("[CAMERA] Camera invitation timed out.") != std::string::npos; },
                           kTimeoutLimit))
        << Everything();
    EXPECT_TRUE(Eventually([&] { return viewer_->Output().find("PEER camera-call ended", endedBefore) != std::string::npos; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kTimeoutLimit -
                                                                                 (Clock::now() - invited))))
        << Everything();
    EXPECT_GE(Clock::now() - invited, 29s) << "the invitation ended before its time";
    EXPECT_TRUE(Eventually([&] { return !CardShown(x11, false, beneath_); }, 5s)) << "the ringing card stayed after the time-out";
    std::string viewerLog;
    EXPECT_TRUE(Eventually(
        [&] {
            viewerLog = viewerHome_.Log();
            return viewerLog.find("[CAMERA] The camera invitation was declined.") != std::string::npos ||
                   viewerLog.find("[CAMERA] Camera invitation timed out.") != std::string::npos;
        },
        10s))
        << viewerLog;
}

TEST_F(CameraCallEndToEndTest, UnderAWindowManagerTheViewerSeesNeitherTheRingingCardNorItsFrame) {
    std::string why;
    auto manager = test::WindowManager::Start(screen_->connection(), screen_->name(), why);
    if (!manager) GTEST_SKIP() << why;
    const std::string id = StartHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->WaitForOutput(test::kDashboardUp, 30s)) << Everything();
    Display* const x11 = screen_->connection();
    // The manager places the card where it likes: the test's window covers the whole screen.
    MapWindowWhereTheCardRings(0, 0, kScreenWidth, kScreenHeight);

    viewer_ = StartPeer({"dial", test::IdDigits(id), "--seconds", std::to_string(kPeerSeconds), "--rendezvous",
                         kAddresses.server, "--report-picture", PicturePath().string(), "--camera-call"},
                        {"PULSE_SERVER=" + sound_->address(), "PULSE_SINK=viewer_out", "PULSE_SOURCE=viewer_tone",
                         "VORLYN_TEST_CAMERA=1"});
    ASSERT_TRUE(ViewerSays("outcome accepted", test::kAcceptLimit)) << Everything();
    ASSERT_TRUE(ViewerSays("camera-call invited 1")) << Everything();

    // The card rings in a frame of the manager's, and the host's screen shows it there.
    Placed frame{0, {}};
    ASSERT_TRUE(Eventually([&] { return (frame = FramedCard(x11, beneath_)).window != 0; }))
        << "the manager did not frame a ringing card\n" << Everything();
    StackBeneath(frame.window);
    const int left = std::max(frame.attributes.x, 0);
    const int top = std::max(frame.attributes.y, 0);
    const int width = std::min(frame.attributes.x + frame.attributes.width + 2 * frame.attributes.border_width,
                               kScreenWidth) - left;
    const int height = std::min(frame.attributes.y + frame.attributes.height + 2 * frame.attributes.border_width,
                                kScreenHeight) - top;
    ASSERT_TRUE(width >= kCardWidth && height >= kCardHeight) << "the card's frame is off the screen";
    std::vector<std::uint8_t> screen;
    Shares shown;
    ASSERT_TRUE(Eventually([&] {
        screen = ReadWindowBgra(x11, DefaultRootWindow(x11), kScreenWidth, kScreenHeight);
        if (screen.empty()) return false;
        shown = SharesOfCard(screen, kScreenWidth, left, top, width, height);
        return shown.fill >= 0.3;
    })) << "the host's screen lacks the card: fill " << shown.fill;

    // The viewer's picture shows the test's window over the whole frame: neither the card nor the frame is in it.
    std::vector<std::uint8_t> picture;
    Shares seen;
    EXPECT_TRUE(Eventually([&] {
        const auto reported = test::ReadReportedPicture(PicturePath());
        if (!reported || reported->width != kScreenWidth || reported->height != kScreenHeight) return false;
        picture = reported->bgra;
        seen = SharesOfCard(picture, kScreenWidth, left, top, width, height);
        return seen.beneath >= 0.99;
    })) << "the viewer's picture at the card's frame: beneath " << seen.beneath << ", card fill " << seen.fill << "\n"
        << Everything();
    EXPECT_LT(seen.fill, 0.01) << "the viewer sees the card";

    if (const char* path = std::getenv("VORLYN_VIEWER_UNDER_WM_SCREENSHOT"); path != nullptr && *path != '\0') {
        ASSERT_EQ(picture.size(), screen.size());
        // The host's screen on the left, the viewer's picture on the right, a gap of 16 pixels between them.
        constexpr int kGap = 16;
        QImage sheet(kScreenWidth * 2 + kGap, kScreenHeight, QImage::Format_RGB32);
        sheet.fill(QColor(226, 230, 236));
        for (int y = 0; y < kScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(sheet.scanLine(y));
            for (int x = 0; x < kScreenWidth; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * kScreenWidth + x) * 4;
                row[x] = 0xFF000000u | std::uint32_t{screen[at + 2]} << 16 | std::uint32_t{screen[at + 1]} << 8 | screen[at];
                row[kScreenWidth + kGap + x] = 0xFF000000u | std::uint32_t{picture[at + 2]} << 16 |
                                               std::uint32_t{picture[at + 1]} << 8 | picture[at];
            }
        }
        ASSERT_TRUE(sheet.save(QString::fromUtf8(path), "PNG"));
    }
}

}  // namespace
}  // namespace vorlyn
