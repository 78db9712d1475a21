// Support chat end to end: the built executable hosts in one network namespace with its own X server, vorlyn-lan-peer
// is the technician's viewer in another, and the two meet through the rendezvous server in a third, dialling by ID.
// The viewer writes; the host's chat window opens by itself at the bottom right of the screen without taking the
// focus, and the viewer's received picture shows it too. The person at the host answers by typing into the window
// through XTest: the viewer sees the typing notice, the answer, and its own line delivered and then seen. The close
// button hides the window and the next line brings it back; the session banner's Chat button opens it with the
// focus. After the viewer reconnects to the same ID typed differently, the conversation is back from its history,
// whose file holds no readable text and only its owner may read. Needs root, setpriv and Xvfb; skipped with the
// reason where one is missing.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/overlays/window/session_banner_view.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/eventually.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::WindowPlace;
using Clock = std::chrono::steady_clock;

constexpr test::BedAddresses kAddresses{"vc", "10.213.102.1", "10.213.103.2", "10.213.104.1"};
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// The chat window: its size and its distance from the screen's right and bottom edges.
constexpr int kChatWidth = 360;
constexpr int kChatHeight = 500;
constexpr int kChatMargin = 16;
// Where the banner's Chat button lies in the banner.
constexpr int kBannerChatFromRight = 169;  // the banner's Chat button, from the bar's right end
constexpr int kBannerChatY = 22;
constexpr auto kChatLimit = 30s;
constexpr int kPeerSeconds = 300;

constexpr const char* kFirstLine = "Hello from support";
constexpr const char* kSecondLine = "Are you still there";
constexpr const char* kAnswer = "On it";

// Whether `done` holds within `limit`, looked at every 100 ms.
template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = kChatLimit) {
    return test::Eventually(done, limit);
}

bool SamePlace(const std::optional<WindowPlace>& a, const WindowPlace& b) {
    return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

// The mapped top-level window of exactly this size; none while there is none.
std::optional<WindowPlace> WindowOfSize(_XDisplay* x11, int width, int height) {
    for (const test::TopLevel& window : test::TopLevelWindows(x11)) {
        if (window.place.width == width && window.place.height == height) return window.place;
    }
    return std::nullopt;
}

// The session banner: as high as the bar, as wide as its lines need.
std::optional<WindowPlace> BannerPlace(_XDisplay* x11) {
    for (const test::TopLevel& window : test::TopLevelWindows(x11)) {
        const WindowPlace& place = window.place;
        if (place.height == static_cast<int>(sessionbanner::kBannerHeight) &&
            place.width >= static_cast<int>(sessionbanner::kBannerWidth) &&
            place.width <= static_cast<int>(sessionbanner::kBannerMaxWidth)) {
            return place;
        }
    }
    return std::nullopt;
}

// The picture a --report-picture peer keeps: width, height, then BGRA rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

std::optional<Picture> ReadPicture(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint32_t size[2] = {};
    if (!in.read(reinterpret_cast<char*>(size), sizeof size) || size[0] == 0 || size[0] > 8192 || size[1] == 0 ||
        size[1] > 8192) {
        return std::nullopt;
    }
    Picture picture{static_cast<int>(size[0]), static_cast<int>(size[1]), {}};
    picture.bgra.resize(static_cast<std::size_t>(size[0]) * size[1] * 4);
    if (!in.read(reinterpret_cast<char*>(picture.bgra.data()), static_cast<std::streamsize>(picture.bgra.size()))) {
        return std::nullopt;
    }
    return picture;
}

// The share of the place's pixels that the picture shows within a small tolerance of the screen's own.
double ShareAlike(const Picture& picture, const std::vector<std::uint8_t>& screen, const WindowPlace& place) {
    if (place.x + place.width > picture.width || place.y + place.height > picture.height) return 0;
    std::size_t alike = 0;
    for (int row = 0; row < place.height; ++row) {
        for (int column = 0; column < place.width; ++column) {
            const std::size_t at = (static_cast<std::size_t>(place.y + row) * picture.width + place.x + column) * 4;
            const std::size_t own = (static_cast<std::size_t>(row) * place.width + column) * 4;
            bool close = true;
            for (int channel = 0; channel < 3; ++channel) {
                close = close && std::abs(picture.bgra[at + channel] - screen[own + channel]) <= 24;
            }
            alike += close ? 1 : 0;
        }
    }
    return static_cast<double>(alike) / (static_cast<double>(place.width) * place.height);
}

class SupportChatEndToEndTest : public test::HostAndPeerTest {
protected:
    void SetUp() override { SetUpHostAndPeer(kAddresses, kScreenWidth, kScreenHeight, 800); }

    std::unique_ptr<ChildProcess> StartViewer(const std::string& target, const std::vector<std::string>& lines) {
        std::vector<std::string> args = {"dial", target, "--seconds", std::to_string(kPeerSeconds), "--rendezvous",
                                         kAddresses.server, "--report-picture", PicturePath().string()};
        for (const std::string& line : lines) {
            args.push_back("--chat");
            args.push_back(line);
        }
        return StartPeer(args);
    }

    fs::path PicturePath() const { return pictures_.path() / "picture.bin"; }

    // Where the chat window opens: the bottom right corner of the screen, which has no panels.
    static WindowPlace ChatPlace() {
        return {kScreenWidth - kChatMargin - kChatWidth, kScreenHeight - kChatMargin - kChatHeight, kChatWidth,
                kChatHeight};
    }
    bool ChatShown() { return SamePlace(WindowOfSize(screen_->connection(), kChatWidth, kChatHeight), ChatPlace()); }

    // Whether the viewer's newest picture shows the window as the host's screen does.
    bool PictureShowsChat() {
        const WindowPlace place = ChatPlace();
        const auto picture = ReadPicture(PicturePath());
        if (!picture) return false;
        const auto screen = screen_->ReadBgra(place.x, place.y, place.width, place.height);
        return screen.size() == static_cast<std::size_t>(place.width) * place.height * 4 &&
               ShareAlike(*picture, screen, place) >= 0.95;
    }

    // The history files below the viewer's home.
    std::vector<fs::path> HistoryFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(viewerHome_.path(), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().extension() == ".chat") files.push_back(it->path());
        }
        return files;
    }

    test::TempDir pictures_;
};

TEST_F(SupportChatEndToEndTest, TechnicianAndUserChatAndTheConversationComesBackAfterAReconnect) {
    const std::string id = StartHost();
    if (HasFatalFailure()) return;
    _XDisplay* const x11 = screen_->connection();
    // The host's own window takes the focus as it comes up; the chat window must leave it there.
    ASSERT_TRUE(host_->WaitForOutput(test::kDashboardUp, 20s)) << Outputs();
    std::optional<WindowPlace> focusBefore;
    ASSERT_TRUE(Eventually([&] {
        focusBefore = test::FocusedTopLevel(x11);
        std::this_thread::sleep_for(500ms);
        return focusBefore.has_value() && SamePlace(test::FocusedTopLevel(x11), *focusBefore);
    })) << "the host's window never took the focus\n" << Outputs();

    // The viewer's line opens the host's window by itself, without moving the focus; the viewer sees it too.
    viewer_ = StartViewer(test::IdDigits(id), {kFirstLine, kSecondLine});
    ASSERT_TRUE(viewer_->WaitForOutput("PEER chat history 0", test::kAcceptLimit)) << Outputs();
    // The host's receipt may come before the sender hears its record went out: "sent" is not always seen.
    ASSERT_TRUE(viewer_->WaitForOutput("PEER chat state 1 delivered", kChatLimit)) << Outputs();
    ASSERT_TRUE(Eventually([&] { return ChatShown(); })) << "no chat window at the bottom right\n" << Outputs();
    EXPECT_TRUE(host_->WaitForOutput("[CHAT] Host popup opened; included in the shared desktop.", 5s)) << Outputs();
    const std::optional<WindowPlace> focusAfter = test::FocusedTopLevel(x11);
    EXPECT_TRUE(SamePlace(focusAfter, *focusBefore)) << "the chat window took the focus";
    EXPECT_TRUE(Eventually([&] { return PictureShowsChat(); })) << "the viewer's picture lacks the chat window\n"
                                                                << Outputs();

    // The window is open, so the line is seen once it was delivered.
    ASSERT_TRUE(viewer_->WaitForOutput("PEER chat state 1 seen", kChatLimit)) << Outputs();
    const std::string reported = viewer_->Output();
    EXPECT_LT(reported.find("PEER chat state 1 delivered"), reported.find("PEER chat state 1 seen")) << Outputs();

    // The person at the host clicks into the composer and answers.
    const WindowPlace chat = ChatPlace();
    test::Click(x11, chat.x + 60, chat.y + kChatHeight - 39);
    // Keys typed before the click has given the window the focus would go to the dashboard.
    ASSERT_TRUE(Eventually([&] { return SamePlace(test::FocusedTopLevel(x11), chat); }))
        << "the click did not give the chat window the focus\n" << Outputs();
    ASSERT_TRUE(test::TypeText(x11, kAnswer));
    EXPECT_TRUE(viewer_->WaitForOutput("PEER chat typing on", kChatLimit)) << Outputs();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kReturn));
    EXPECT_TRUE(viewer_->WaitForOutput(std::string("PEER chat message ") + kAnswer, kChatLimit)) << Outputs();
    EXPECT_TRUE(viewer_->WaitForOutput("PEER chat typing off", kChatLimit)) << Outputs();

    // The close button hides the window; the viewer's next line brings it back.
    test::Click(x11, chat.x + kChatWidth - 28, chat.y + 29);
    ASSERT_TRUE(Eventually([&] { return !ChatShown(); })) << "the close button did not hide the window";
    ::kill(viewer_->Pid(), SIGUSR1);
    ASSERT_TRUE(viewer_->WaitForOutput("PEER chat state 2 delivered", kChatLimit)) << Outputs();
    EXPECT_TRUE(Eventually([&] { return ChatShown(); })) << "a new line did not show the window again\n" << Outputs();

    // Closed again, the banner's Chat button opens it with the focus.
    test::Click(x11, chat.x + kChatWidth - 28, chat.y + 29);
    ASSERT_TRUE(Eventually([&] { return !ChatShown(); }));
    const auto banner = BannerPlace(x11);
    ASSERT_TRUE(banner.has_value()) << "no session banner\n" << Outputs();
    test::Click(x11, banner->x + banner->width - kBannerChatFromRight, banner->y + kBannerChatY);
    EXPECT_TRUE(Eventually([&] { return ChatShown() && SamePlace(test::FocusedTopLevel(x11), ChatPlace()); }))
        << "the banner's Chat button did not open the window with the focus\n" << Outputs();
    EXPECT_TRUE(host_->WaitForOutput("[CHAT] Host popup opened locally; included in the shared desktop.", 5s));

    // The viewer leaves: the window goes. Back with the ID typed in groups, the conversation is there again.
    EXPECT_EQ(viewer_->Terminate(test::kQuitLimit), 0) << Outputs();
    EXPECT_TRUE(Eventually([&] { return !ChatShown(); })) << "the window stayed after the viewer left";
    viewer_ = StartViewer(id, {"Back again"});
    EXPECT_TRUE(viewer_->WaitForOutput("PEER chat history 3", test::kAcceptLimit)) << Outputs();
    EXPECT_TRUE(viewer_->WaitForOutput("PEER chat state 1 delivered", kChatLimit)) << Outputs();
    EXPECT_EQ(viewer_->Terminate(test::kQuitLimit), 0) << Outputs();

    // One history file, readable by its owner alone in a folder only its owner may enter, holding no readable text.
    const std::vector<fs::path> files = HistoryFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat file{}, folder{};
    ASSERT_EQ(::stat(files[0].c_str(), &file), 0);
    ASSERT_EQ(::stat(files[0].parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* text : {kFirstLine, kSecondLine, kAnswer, "Back again", "support", "You"}) {
        EXPECT_EQ(bytes.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(host_->Terminate(test::kQuitLimit), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
