// Two installations of the built executable, each in a network namespace of its own with its own home
// and its own X server, joined by a veth link. Each shows its ID within 5 s; a viewer (vorlyn-lan-peer)
// in the second namespace dials the first by that ID with the first installation's unattended password,
// receives its screen pixel for pixel, and is told when the first installation quits while the session
// is live. Needs root, setpriv and Xvfb; skipped with the reason where one is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/e2e/picture_window.h"
#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/reported_picture.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kFirstAddress = "10.213.91.1";
constexpr const char* kSecondAddress = "10.213.91.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr auto kIdLimit = 5s;
constexpr auto kAcceptLimit = 40s;
constexpr auto kExactLimit = 30s;
constexpr auto kQuitLimit = 15s;
constexpr const char* kIdLine = "DeviceIdentity initialized (Device ID: ";

// The grouped ID an installation logged, "" before it did.
std::string LoggedId(const std::string& output) {
    const std::size_t at = output.find(kIdLine);
    if (at == std::string::npos) return {};
    return output.substr(at + std::string(kIdLine).size(), 11);
}

// The viewer's picture as the peer last wrote it; nullopt before it wrote one of the screen's size.
std::optional<std::vector<std::uint8_t>> ReadPicture(const std::filesystem::path& path) {
    std::optional<test::ReportedPicture> picture = test::ReadReportedPicture(path);
    if (!picture || picture->width != kScreenWidth || picture->height != kScreenHeight) return std::nullopt;
    return std::move(picture->bgra);
}

class TwoInstallationsTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        std::string why;
        const auto arguments = test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight);
        firstScreen_ = test::X11TestScreen::Start(arguments, 700, why);
        if (!firstScreen_) GTEST_SKIP() << why;
        secondScreen_ = test::X11TestScreen::Start(arguments, 720, why);
        if (!secondScreen_) GTEST_SKIP() << why;
        // The first installation hosts from the namespace's host side; the second and the viewer share the other.
        if (const auto reason = namespaces_.Make("va", kFirstAddress, kSecondAddress)) GTEST_SKIP() << *reason;
        ASSERT_TRUE(firstHome_.SetUnattendedPassword(kPassword));
        ASSERT_TRUE(firstHome_.GiveToAppUser());
        ASSERT_TRUE(secondHome_.GiveToAppUser());
    }

    void TearDown() override {
        viewer_.reset();
        second_.reset();
        first_.reset();
        namespaces_.Remove();
    }

    std::unique_ptr<ChildProcess> StartApp(const std::string& ns, const test::AppHome& home,
                                           const test::X11TestScreen& screen) {
        const std::vector<std::string> line = test::AsAppUser({VORLYN_APP});
        return std::make_unique<ChildProcess>(
            namespaces_.lab().Exec(ns, line.front(), std::vector<std::string>(line.begin() + 1, line.end())),
            home.Environment(screen.name(), machine_.path()));
    }

    std::string Outputs() {
        std::string all;
        if (viewer_) all += "viewer:\n" + viewer_->Output() + "\n";
        if (first_) all += "first:\n" + first_->Output() + "\n";
        if (second_) all += "second:\n" + second_->Output() + "\n";
        return all;
    }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> firstScreen_;
    std::unique_ptr<test::X11TestScreen> secondScreen_;
    test::AppHome firstHome_;
    test::AppHome secondHome_;
    test::Installation viewerHome_;
    test::MachineRoot machine_;
    test::TempDir pictureDir_;
    std::unique_ptr<ChildProcess> first_;
    std::unique_ptr<ChildProcess> second_;
    std::unique_ptr<ChildProcess> viewer_;
};

TEST_F(TwoInstallationsTest, ViewerReachesTheFirstByIdSeesItsScreenAndIsToldWhenItQuits) {
    const auto start = Clock::now();
    first_ = StartApp(namespaces_.hostNs(), firstHome_, *firstScreen_);
    second_ = StartApp(namespaces_.viewerNs(), secondHome_, *secondScreen_);
    ASSERT_TRUE(first_->Started() && second_->Started());
    ASSERT_TRUE(first_->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
    ASSERT_TRUE(second_->WaitForOutput(
        kIdLine, std::chrono::duration_cast<std::chrono::milliseconds>(kIdLimit - (Clock::now() - start)))) << Outputs();
    const std::string firstId = LoggedId(first_->Output());
    ASSERT_EQ(firstId.size(), 11u) << Outputs();
    EXPECT_NE(firstId, LoggedId(second_->Output()));
    ASSERT_TRUE(first_->WaitForOutput("[UI] Dashboard up (build 558).", 20s)) << Outputs();

    const auto picture = pictureDir_.path() / "picture.bgra";
    viewer_ = test::StartPictureDialler(namespaces_, VORLYN_LAN_PEER, firstId, 120, picture,
                                        viewerHome_.Environment(kPassword));
    ASSERT_TRUE(viewer_->WaitForOutput("PEER outcome accepted", kAcceptLimit)) << Outputs();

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
    EXPECT_EQ(first_->Terminate(kQuitLimit), 0) << Outputs();
    EXPECT_TRUE(viewer_->WaitForOutput("[SESSION] Remote is ending this session on purpose (reason 2).", 10s))
        << Outputs();
    const std::string log = firstHome_.Log();
    EXPECT_NE(log.find("[BROADCAST] Shutting down the host pipeline."), std::string::npos) << log;
    EXPECT_NE(log.find("VorlYn-Remote macOS Application Terminating."), std::string::npos) << log;
    EXPECT_EQ(second_->Terminate(kQuitLimit), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
