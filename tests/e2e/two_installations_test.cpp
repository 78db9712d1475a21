// Two installations of the built executable, each in a network namespace of its own with its own home
// and its own X server, joined by a veth link. Each shows its ID within 5 s; a viewer (vorlyn-lan-peer)
// in the second namespace dials the first by that ID with the first installation's unattended password,
// receives its screen pixel for pixel, and is told when the first installation quits while the session
// is live. Needs root, setpriv and Xvfb; skipped with the reason where one is missing.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_reader.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/picture_window.h"
#include "tests/net/connect/child_process.h"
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

// The picture file of "--report-picture": width, height, BGRA rows, then the tile mask.
std::optional<std::vector<std::uint8_t>> ReadPicture(const std::filesystem::path& path) {
    const std::string bytes = test::ReadFile(path);
    ByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const std::uint32_t width = reader.U32();
    const std::uint32_t height = reader.U32();
    if (!reader.Ok() || width != kScreenWidth || height != kScreenHeight) return std::nullopt;
    const auto pixels = reader.Take(std::size_t{width} * height * 4);
    if (!reader.Ok()) return std::nullopt;
    return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
}

std::size_t DifferingPixels(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& screen) {
    if (seen.size() != screen.size()) return seen.size() + screen.size();
    std::size_t differing = 0;
    for (std::size_t at = 0; at + 3 < seen.size(); at += 4) {
        if (!std::equal(seen.begin() + at, seen.begin() + at + 3, screen.begin() + at)) ++differing;
    }
    return differing;
}

// Peak signal-to-noise ratio of blue, green and red in dB; 99 for equal pictures.
double Psnr(const std::vector<std::uint8_t>& seen, const std::vector<std::uint8_t>& screen) {
    if (seen.size() != screen.size() || seen.empty()) return 0;
    double squared = 0;
    std::size_t samples = 0;
    for (std::size_t at = 0; at + 3 < seen.size(); at += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(seen[at + c]) - screen[at + c];
            squared += d * d;
            ++samples;
        }
    }
    return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / squared);
}

// A still picture with detail in every tile, which a lossy encoder cannot carry exactly.
std::vector<std::uint8_t> DetailedPicture() {
    std::vector<std::uint8_t> bgra;
    std::uint32_t state = 0x2545F491;
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bgra.insert(bgra.end(), {std::uint8_t(i % kScreenWidth), std::uint8_t((state & 0x3F) + i / kScreenWidth),
                                 std::uint8_t(state >> 24), 0});
    }
    return bgra;
}

class TwoInstallationsTest : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = test::AppUserUnavailable()) GTEST_SKIP() << *why;
        if (const auto why = lab_.Prepare()) GTEST_SKIP() << *why;
        std::string why;
        const auto arguments = test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight);
        firstScreen_ = test::X11TestScreen::Start(arguments, 700, why);
        if (!firstScreen_) GTEST_SKIP() << why;
        secondScreen_ = test::X11TestScreen::Start(arguments, 720, why);
        if (!secondScreen_) GTEST_SKIP() << why;
        const std::string pid = std::to_string(::getpid());
        firstNs_ = "vorlyn-app1-" + pid;
        secondNs_ = "vorlyn-app2-" + pid;
        if (const auto reason = lab_.AddLinkedPair(firstNs_, kFirstAddress, secondNs_, kSecondAddress, "va")) {
            GTEST_SKIP() << *reason;
        }
        ready_ = true;
        ASSERT_TRUE(firstHome_.SetUnattendedPassword(kPassword));
        ASSERT_TRUE(firstHome_.GiveToAppUser());
        ASSERT_TRUE(secondHome_.GiveToAppUser());
    }

    void TearDown() override {
        viewer_.reset();
        second_.reset();
        first_.reset();
        const bool removed = lab_.RemoveAll();
        if (ready_) {
            EXPECT_TRUE(removed) << lab_.LastError();
        }
    }

    std::unique_ptr<ChildProcess> StartApp(const std::string& ns, const test::AppHome& home,
                                           const test::X11TestScreen& screen) {
        const std::vector<std::string> line = test::AsAppUser({VORLYN_APP});
        auto app = std::make_unique<ChildProcess>(
            lab_.Exec(ns, line.front(), std::vector<std::string>(line.begin() + 1, line.end())),
            home.Environment(screen.name(), machine_.path()));
        return app;
    }

    std::string Outputs() {
        std::string all;
        if (viewer_) all += "viewer:\n" + viewer_->Output() + "\n";
        if (first_) all += "first:\n" + first_->Output() + "\n";
        if (second_) all += "second:\n" + second_->Output() + "\n";
        return all;
    }

    test::NamespaceLab lab_;
    bool ready_ = false;
    std::unique_ptr<test::X11TestScreen> firstScreen_;
    std::unique_ptr<test::X11TestScreen> secondScreen_;
    std::string firstNs_;
    std::string secondNs_;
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
    first_ = StartApp(firstNs_, firstHome_, *firstScreen_);
    second_ = StartApp(secondNs_, secondHome_, *secondScreen_);
    ASSERT_TRUE(first_->Started() && second_->Started());
    ASSERT_TRUE(first_->WaitForOutput(kIdLine, kIdLimit)) << Outputs();
    ASSERT_TRUE(second_->WaitForOutput(
        kIdLine, std::chrono::duration_cast<std::chrono::milliseconds>(kIdLimit - (Clock::now() - start)))) << Outputs();
    const std::string firstId = LoggedId(first_->Output());
    ASSERT_EQ(firstId.size(), 11u) << Outputs();
    EXPECT_NE(firstId, LoggedId(second_->Output()));
    ASSERT_TRUE(first_->WaitForOutput("[UI] Dashboard up (build 558).", 20s)) << Outputs();

    const auto picture = pictureDir_.path() / "picture.bgra";
    std::vector<std::string> env = viewerHome_.Environment(kPassword);
    viewer_ = std::make_unique<ChildProcess>(
        lab_.Exec(secondNs_, VORLYN_LAN_PEER, {"dial", firstId, "--seconds", "120", "--report-picture", picture.string()}),
        env);
    ASSERT_TRUE(viewer_->WaitForOutput("PEER outcome accepted", kAcceptLimit)) << Outputs();

    // The viewer sees the first installation's window as the host's screen shows it (within the video
    // codec's error: a still screen stays on the video plane it was first sent on).
    ASSERT_TRUE(viewer_->WaitForOutput("PEER pictures ", 20s)) << Outputs();
    double psnr = 0;
    for (const auto deadline = Clock::now() + kExactLimit; psnr < 35 && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::vector<std::uint8_t> screen = firstScreen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
        if (const auto seen = ReadPicture(picture)) psnr = Psnr(*seen, screen);
    }
    EXPECT_GE(psnr, 35) << Outputs();

    // A picture with detail in every tile then covers the screen: the viewer's picture becomes the host's
    // screen pixel for pixel.
    const auto window = test::PictureWindow::Show(firstScreen_->name(), DetailedPicture());
    ASSERT_NE(window, nullptr);
    std::size_t differing = 1;
    for (const auto deadline = Clock::now() + kExactLimit; differing != 0 && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        const std::vector<std::uint8_t> screen = firstScreen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
        if (const auto seen = ReadPicture(picture)) differing = DifferingPixels(*seen, screen);
    }
    EXPECT_EQ(differing, 0u) << "pixels differing from the first installation's screen\n" << Outputs();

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
