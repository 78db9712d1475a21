// Two installations of the built executable, each in a network namespace of its own with its own home
// and its own X server. The two namespaces reach nothing but a third between them, where the rendezvous
// server runs, so LAN discovery finds nobody and every dial by ID goes through that server: both
// installations take its address from the machine's rendezvous file and register there. Each shows its ID
// within 5 s; a viewer (vorlyn-lan-peer) in the second namespace dials the first by that ID with the first
// installation's unattended password, receives its screen pixel for pixel, and is told when the first
// installation quits while the session is live. A user at the second installation's dashboard copies its
// ID, dials the first with its password and disconnects again; both keep the session in their connection
// history with its outcome and length. Needs root, setpriv and Xvfb; skipped with
// the reason where one is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/tab_strip_layout.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/picture_window.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/reported_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_test_screen.h"
#include "tests/support/xclip.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr test::BedAddresses kAddresses{"va", "10.213.91.1", "10.213.92.2", "10.213.90.1"};
constexpr int kScreenWidth = test::kFirstScreenWidth;
constexpr int kScreenHeight = test::kFirstScreenHeight;
constexpr auto kExactLimit = 30s;

// The viewer's picture as the peer last wrote it; nullopt before it wrote one of the screen's size.
std::optional<std::vector<std::uint8_t>> ReadPicture(const std::filesystem::path& path) {
    std::optional<test::ReportedPicture> picture = test::ReadReportedPicture(path);
    if (!picture || picture->width != kScreenWidth || picture->height != kScreenHeight) return std::nullopt;
    return std::move(picture->bgra);
}

// Where the dashboard's "+" tab lies on a session tab, from the strip's row 8 of the window (screen pixels as
// 0xRRGGBB): the selected tab's frame is the first thing drawn there and the "+" follows it after a 3-point gap.
// None while no tab is selected.
std::optional<int> PlusTabCentre(const std::vector<std::uint8_t>& rowBgra) {
    const auto pixel = [&rowBgra](std::size_t x) {
        return std::uint32_t{rowBgra[x * 4]} | std::uint32_t{rowBgra[x * 4 + 1]} << 8 |
               std::uint32_t{rowBgra[x * 4 + 2]} << 16;
    };
    const std::size_t width = rowBgra.size() / 4;
    const std::size_t start = static_cast<std::size_t>(ui::TrafficLightInset());
    if (width <= start) return std::nullopt;
    const std::uint32_t background = pixel(10);
    std::optional<std::size_t> left, right;
    for (std::size_t x = start; x < width; ++x) {
        if (pixel(x) == background) continue;
        if (!left) left = x;
        if (x > *left + 240) break;  // past the widest tab
        right = x;
    }
    if (!left || *right - *left < 60) return std::nullopt;
    return static_cast<int>(*right) + 21;
}

// The rows of an installation's stored connection history, newest first: each line's target, outcome and
// seconds (the time it was made left out).
std::vector<std::vector<std::string>> HistoryRows(const test::AppHome& home) {
    const std::string text = test::ReadFile(home.path() / "data/VorlYN/connection_history.txt");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::vector<std::string> fields;
        for (std::size_t from = start; from <= end;) {
            const std::size_t tab = std::min(text.find('\t', from), end);
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        fields.erase(fields.begin());
        rows.push_back(fields);
        start = end + 1;
    }
    return rows;
}

class TwoInstallationsTest : public test::InstallationPairTest {
protected:
    // The picture opens on the video plane and is counted while it repeats: the hardware encoder's routing.
    test::ScopedEnv hardwareRouting{"VORLYN_PLANE_ROUTING", "hardware"};

    void SetUp() override { SetUpPair(kAddresses, 700, 720); }

    void TearDown() override {
        viewer_.reset();
        InstallationPairTest::TearDown();
    }

    std::string Outputs() override {
        return (viewer_ ? "viewer:\n" + viewer_->Output() + "\n" : std::string()) + InstallationPairTest::Outputs();
    }

    test::Installation viewerHome_;
    test::TempDir pictureDir_;
    std::unique_ptr<ChildProcess> viewer_;
};

TEST_F(TwoInstallationsTest, ViewerReachesTheFirstByIdSeesItsScreenAndIsToldWhenItQuits) {
    std::string firstId, secondId;
    StartInstallations(firstId, secondId);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(first_->WaitForOutput(test::kDashboardUp, 20s)) << Outputs();

    const auto picture = pictureDir_.path() / "picture.bgra";
    viewer_ = test::StartPictureDialler(namespaces_, VORLYN_LAN_PEER, firstId, 120, picture,
                                        viewerHome_.Environment(test::kPassword), kAddresses.server);
    ASSERT_TRUE(viewer_->WaitForOutput("PEER outcome accepted", test::kAcceptLimit)) << Outputs();
    // Nobody answered on the local network: the server introduced the two.
    EXPECT_TRUE(viewer_->WaitForOutput("PEER phase 2 No local reply - trying the relay.", 1s)) << Outputs();
    const std::string sessionId =
        test::ReportedValue(viewer_->Output(), "PEER log [*] Received rendezvous introduction for session: ");
    EXPECT_FALSE(sessionId.empty()) << Outputs();

    // The viewer sees the first installation's window as the host's screen shows it (at first within the
    // video codec's error: the picture opens on the video plane and is refined to exact tiles at a paced rate).
    ASSERT_TRUE(viewer_->WaitForOutput("PEER pictures ", 20s)) << Outputs();
    double psnr = 0;
    for (const auto deadline = Clock::now() + kExactLimit; psnr < 35 && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::vector<std::uint8_t> screen = firstScreen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
        if (const auto seen = ReadPicture(picture)) psnr = test::Psnr(*seen, screen);
    }
    EXPECT_GE(psnr, 35) << Outputs();

    // A picture with detail in every tile then covers the screen: the viewer's picture becomes the host's
    // screen pixel for pixel.
    const auto window =
        test::PictureWindow::Show(firstScreen_->name(), test::DetailedPicture(kScreenWidth, kScreenHeight));
    ASSERT_NE(window, nullptr);
    std::string difference = "no picture written";
    for (const auto deadline = Clock::now() + kExactLimit; !difference.empty() && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::vector<std::uint8_t> screen = firstScreen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
        if (const auto seen = ReadPicture(picture)) difference = test::PixelDifferences(*seen, screen, kScreenWidth);
    }
    EXPECT_EQ(difference, "") << "the viewer's picture against the first installation's screen\n" << Outputs();

    // Quitting with the session live: the viewer is told the host is quitting (reason 2), and the
    // installation ends with the lease's exit code, 0 without a lease.
    EXPECT_EQ(first_->Terminate(test::kQuitLimit), 0) << Outputs();
    EXPECT_TRUE(viewer_->WaitForOutput("[SESSION] Remote is ending this session on purpose (reason 2).", 10s))
        << Outputs();
    const std::string log = firstHome_.Log();
    EXPECT_NE(log.find("[BROADCAST] Shutting down the host pipeline."), std::string::npos) << log;
    EXPECT_NE(log.find("VorlYn-Remote Application Terminating."), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("[HOST] VpsRelayHost: ") + kAddresses.server + " (via relay) admitted"),
              std::string::npos)
        << log;
    EXPECT_EQ(second_->Terminate(test::kQuitLimit), 0) << Outputs();
    const std::string serverLog = StopServerAndReadLog();
    EXPECT_NE(serverLog.find("[RENDEZVOUS][session " + sessionId + "] Introduced"), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find("[RENDEZVOUS][session " + sessionId + "] Relay paired"), std::string::npos) << serverLog;
}

TEST_F(TwoInstallationsTest, UserAtTheSecondDashboardCopiesItsIdDialsTheFirstAndDisconnects) {
    if (!test::XclipBinary()) GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
    std::string firstId, secondId;
    StartInstallations(firstId, secondId);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(second_->WaitForOutput(test::kDashboardUp, 20s)) << Outputs();
    ASSERT_TRUE(first_->WaitForOutput(test::kDashboardUp, 20s)) << Outputs();

    // The dashboard window as the application placed it; its controls where the layout puts them for its size.
    _XDisplay* const x11 = secondScreen_->connection();
    const auto dashboard = test::WaitForDashboard(*secondScreen_);
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << Outputs();
    const test::WindowPlace& window = dashboard->window;
    const int top = dashboard->top;
    const ui::DashboardLayout& layout = dashboard->layout;
    const auto click = [&](const ui::Rect& rect) { dashboard->Click(x11, rect); };

    // Clicking the ID puts its plain digits on the clipboard, for any other application to paste.
    click(layout.copyIdButton);
    std::string pasted;
    for (const auto deadline = Clock::now() + 10s; pasted != test::IdDigits(secondId) && Clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        pasted = test::XclipPaste(secondScreen_->name(), "UTF8_STRING", 3s).value_or("");
    }
    EXPECT_EQ(pasted, test::IdDigits(secondId));

    // The first installation's ID and password typed into the dial card, then Connect: the session opens on both.
    click(layout.dialFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, test::IdDigits(firstId)));
    click(layout.pinFieldFrame);
    ASSERT_TRUE(test::TypeText(x11, test::kPassword));
    click(layout.connectButton);
    ASSERT_TRUE(second_->WaitForOutput("[UI] User initiated connect to: " + test::IdDigits(firstId), 5s)) << Outputs();
    ASSERT_TRUE(second_->WaitForOutput("[VIEWER] Session 1 with ", test::kAcceptLimit)) << Outputs();
    ASSERT_TRUE(second_->WaitForOutput(" accepted (", 5s)) << Outputs();
    ASSERT_TRUE(test::WaitForLine(*first_, firstHome_, " admitted as ", 10s)) << Outputs();
    const auto admittedAt = Clock::now();

    // The session's tab is in front; its "+" brings the dashboard back, whose Disconnect ends the session, and
    // the host is told the user closed it.
    test::MovePointer(x11, test::kSecondScreenWidth - 5, test::kSecondScreenHeight - 5);  // nothing under the pointer glows
    const auto plusTab = [&] {
        return PlusTabCentre(secondScreen_->ReadBgra(window.x, window.y + top + 8, window.width, 1));
    };
    std::optional<int> plus;
    for (const auto deadline = Clock::now() + 10s; !plus && Clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        plus = plusTab();
    }
    ASSERT_TRUE(plus.has_value()) << "no session tab in the strip\n" << Outputs();
    // The tab may still change its width, and under load a click can land before the strip takes input: click
    // "+" where it is now until no session tab is selected any more, which is when the dashboard is in front.
    bool dashboardInFront = false;
    for (const auto deadline = Clock::now() + test::kAcceptLimit; !dashboardInFront && Clock::now() < deadline;) {
        test::Click(x11, window.x + *plus, window.y + top + 23);
        for (const auto clickDeadline = Clock::now() + 2s; !dashboardInFront && Clock::now() < clickDeadline;
             std::this_thread::sleep_for(100ms)) {
            const std::optional<int> now = plusTab();
            dashboardInFront = !now;
            if (now) plus = now;
        }
    }
    ASSERT_TRUE(dashboardInFront) << "the dashboard did not come to the front\n" << Outputs();
    std::this_thread::sleep_for(300ms);
    // The session lasts at least a whole second, so that both sides store a length.
    std::this_thread::sleep_until(admittedAt + 1100ms);
    click(layout.disconnectButton);
    ASSERT_TRUE(second_->WaitForOutput("[UI] User closed the active session.", 20s)) << Outputs();
    EXPECT_TRUE(test::WaitForLine(*first_, firstHome_, "viewer closed the session deliberately (reason 1).", 10s))
        << Outputs();

    EXPECT_EQ(second_->Terminate(test::kQuitLimit), 0) << Outputs();
    EXPECT_EQ(first_->Terminate(test::kQuitLimit), 0) << Outputs();
    // The dashboard's dial went by the rendezvous file's server: it introduced the two and paired them on its relay.
    const std::string firstLog = firstHome_.Log();
    EXPECT_NE(firstLog.find(std::string("[HOST] VpsRelayHost: ") + kAddresses.server + " (via relay) admitted"),
              std::string::npos)
        << firstLog;
    const std::string serverLog = StopServerAndReadLog();
    EXPECT_NE(serverLog.find("] Introduced"), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find("] Relay paired"), std::string::npos) << serverLog;

    // Both installations stored the session: the viewer's row names the dialled ID with an outgoing outcome
    // (0-2: direct or via the server), the host's names the viewer's ID as incoming (4 or 5); each with its length.
    const auto viewerRows = HistoryRows(secondHome_);
    ASSERT_FALSE(viewerRows.empty()) << Outputs();
    ASSERT_EQ(viewerRows.front().size(), 3u);
    EXPECT_EQ(viewerRows.front()[0], test::IdDigits(firstId));
    EXPECT_TRUE(viewerRows.front()[1] == "0" || viewerRows.front()[1] == "1" || viewerRows.front()[1] == "2")
        << viewerRows.front()[1];
    EXPECT_GE(std::stoul(viewerRows.front()[2]), 1u);
    const auto hostRows = HistoryRows(firstHome_);
    ASSERT_FALSE(hostRows.empty()) << Outputs();
    ASSERT_EQ(hostRows.front().size(), 3u);
    EXPECT_EQ(hostRows.front()[0], test::IdDigits(secondId));
    EXPECT_TRUE(hostRows.front()[1] == "4" || hostRows.front()[1] == "5") << hostRows.front()[1];
    EXPECT_GE(std::stoul(hostRows.front()[2]), 1u);
}

}  // namespace
}  // namespace vorlyn
