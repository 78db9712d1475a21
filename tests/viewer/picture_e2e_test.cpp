// The viewer's live picture end to end, in two processes: vorlyn-lan-peer hosts a private Xvfb whose picture a test
// client keeps changing, in a network namespace of its own; a second vorlyn-lan-peer dials it from another namespace
// across a veth link with the host's password, decodes the stream with the viewer's receive loop and presents the
// renderer's composed picture into a file, standing in for the session canvas. Needs root and Xvfb; skipped with the
// reason where either is missing. (A wrong password's refusal with reason 2 is shown by the LAN peers test.)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/bgra_pictures.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/reported_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_animator.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ReportedPicture;
using Clock = std::chrono::steady_clock;

constexpr const char* kHostAddress = "10.213.79.1";
constexpr const char* kViewerAddress = "10.213.79.2";
constexpr const char* kPassword = "correct horse battery";
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kFirstDisplayNumber = 660;
constexpr int kToolSeconds = 150;
constexpr auto kHostStartLimit = 60s;  // the peer derives its password verifier first: slow under load
constexpr auto kAcceptLimit = 30s;
constexpr auto kFirstPicturesLimit = 30s;  // a loaded machine starts capture slowly
constexpr auto kExactLimit = 20s;

constexpr int kTileColumns = (kScreenWidth + 31) / 32;
constexpr int kTileRows = (kScreenHeight + 31) / 32;

// Where the viewer's picture differs from the screen's in blue, green or red; empty when it does not.
std::string Differences(const ReportedPicture& seen, const std::vector<std::uint8_t>& screen) {
    if (seen.width != kScreenWidth || seen.height != kScreenHeight) {
        return "the picture is " + std::to_string(seen.width) + " x " + std::to_string(seen.height);
    }
    return test::PixelDifferences(seen.bgra, screen, kScreenWidth);
}

// The highest number reported on a line "PEER <prefix>N"; 0 when none.
std::uint64_t LastReported(const std::string& output, const std::string& prefix) {
    const std::string needle = "PEER " + prefix;
    const std::size_t at = output.rfind(needle);
    if (at == std::string::npos) return 0;
    return std::strtoull(output.c_str() + at + needle.size(), nullptr, 10);
}

class ViewerPictureEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight),
                                             kFirstDisplayNumber, why);
        if (!screen_) GTEST_SKIP() << why;
        if (const auto reason = namespaces_.Make("vp", kHostAddress, kViewerAddress)) GTEST_SKIP() << *reason;
    }

    void TearDown() override {
        viewer_.reset();  // terminates and reaps
        host_.reset();
        namespaces_.Remove();
    }

    void StartHost() {
        test::StartHostPeer(namespaces_, VORLYN_LAN_PEER, hostHome_, kPassword, screen_->name(), kToolSeconds,
                            kHostStartLimit, host_);
    }

    void StartViewer() {
        viewer_ = test::StartPictureDialler(namespaces_, VORLYN_LAN_PEER, kHostAddress, kToolSeconds, PicturePath(),
                                            viewerHome_.Environment(kPassword));
        ASSERT_TRUE(viewer_->Started());
        ASSERT_TRUE(viewer_->WaitForOutput("PEER outcome accepted", kAcceptLimit)) << viewer_->Output();
    }

    std::filesystem::path PicturePath() const { return pictureDir_.path() / "picture.bgra"; }

    std::string Outputs() { return "viewer:\n" + viewer_->Output() + "\nhost:\n" + host_->Output(); }

    test::LinkedNamespaces namespaces_;
    std::unique_ptr<test::X11TestScreen> screen_;
    test::Installation hostHome_;
    test::Installation viewerHome_;
    test::TempDir pictureDir_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<ChildProcess> viewer_;
};

// While the picture keeps changing the viewer presents it at a live rate; once it stands still the viewer's composed
// picture becomes the host's screen pixel for pixel, lossy tiles refined to exact ones.
TEST_F(ViewerPictureEndToEndTest, LivePictureKeepsUpAndSettlesExactlyOnTheHostsScreen) {
    std::unique_ptr<test::X11Animator> animator = test::X11Animator::Start(screen_->name(), 15ms);
    ASSERT_NE(animator, nullptr) << "the drawing client cannot reach " << screen_->name();
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_TRUE(viewer_->WaitForOutput("PEER pictures ", kFirstPicturesLimit)) << Outputs();

    // The best 2 s of a 6 s stretch of change, so that one stall of a loaded machine does not decide.
    constexpr auto kWindow = 2s;
    constexpr auto kStretch = 6s;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> samples;
    for (const auto end = Clock::now() + kStretch; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
        samples.emplace_back(Clock::now(), LastReported(viewer_->Output(), "pictures "));
    }
    std::uint64_t best = 0;
    for (std::size_t from = 0, to = 0; to < samples.size(); ++to) {
        while (samples[to].first - samples[from].first > kWindow) ++from;
        best = std::max(best, samples[to].second - samples[from].second);
    }
    const std::uint64_t steps = animator->Steps();
    EXPECT_GE(best, 30u) << "presented pictures in the best " << kWindow.count() << " s (the animator drew " << steps
                         << " steps)\n" << Outputs();

    // The change stops on a picture with detail in every tile.
    animator.reset();
    const std::vector<std::uint8_t> still = test::DetailedPicture(kScreenWidth, kScreenHeight);
    screen_->PutBgra(0, 0, kScreenWidth, kScreenHeight, still.data());
    const std::vector<std::uint8_t> screen = screen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
    ASSERT_EQ(screen.size(), still.size());

    std::string difference = "no picture written";
    for (const auto deadline = Clock::now() + kExactLimit; !difference.empty() && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        if (const std::optional<ReportedPicture> seen = test::ReadReportedPicture(PicturePath())) {
            difference = Differences(*seen, screen);
        }
    }
    EXPECT_EQ(difference, "") << "the viewer's picture is not the host's screen after "
                              << std::chrono::duration_cast<std::chrono::seconds>(kExactLimit).count() << " s\n"
                              << Outputs();

    EXPECT_EQ(viewer_->Terminate(), 0) << Outputs();
    EXPECT_FALSE(test::Contains(viewer_->Output(), "PEER error")) << Outputs();
}

// A smooth picture the video codec carries well.
std::vector<std::uint8_t> SmoothPicture() {
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            bgra.push_back(static_cast<std::uint8_t>(40 + x * 160 / kScreenWidth));
            bgra.push_back(static_cast<std::uint8_t>(60 + y * 150 / kScreenHeight));
            bgra.push_back(static_cast<std::uint8_t>(200 - (x + y) * 120 / (kScreenWidth + kScreenHeight)));
            bgra.push_back(0);
        }
    }
    return bgra;
}

// How the viewer's picture compares with the screen, tile by tile as the viewer drew it.
struct PlaneComparison {
    int videoTiles = 0;
    int exactTilesDiffering = 0;
    double videoPsnr = 0;  // over the pixels of the video tiles

    std::string Describe() const {
        return std::to_string(videoTiles) + " video tiles at " + std::to_string(videoPsnr) + " dB, " +
               std::to_string(exactTilesDiffering) + " exact tiles differing";
    }
};

std::optional<PlaneComparison> Compare(const ReportedPicture& seen, const std::vector<std::uint8_t>& screen) {
    if (seen.width != kScreenWidth || seen.height != kScreenHeight ||
        seen.exactTiles.size() != std::size_t(kTileColumns * kTileRows)) {
        return std::nullopt;
    }
    PlaneComparison result;
    double squared = 0;
    std::size_t samples = 0;
    for (int tile = 0; tile < kTileColumns * kTileRows; ++tile) {
        const bool exact = seen.exactTiles[tile] != 0;
        result.videoTiles += exact ? 0 : 1;
        bool differs = false;
        for (int y = tile / kTileColumns * 32; y < std::min(kScreenHeight, (tile / kTileColumns + 1) * 32); ++y) {
            for (int x = tile % kTileColumns * 32; x < std::min(kScreenWidth, (tile % kTileColumns + 1) * 32); ++x) {
                const std::size_t at = (std::size_t(y) * kScreenWidth + x) * 4;
                for (std::size_t c = 0; c < 3; ++c) {
                    const double d = double(seen.bgra[at + c]) - screen[at + c];
                    differs = differs || d != 0;
                    if (!exact) {
                        squared += d * d;
                        ++samples;
                    }
                }
            }
        }
        if (exact && differs) ++result.exactTilesDiffering;
    }
    result.videoPsnr = squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / squared);
    return result;
}

// A moving picture reaches the viewer over the video plane, under either routing of the host's planes. When the
// picture stops, with the hardware routing it comes first as video tiles within the codec's error, later refined;
// with the software routing a still picture is never encoded and arrives exact at once.
class MovingPictureTest : public ViewerPictureEndToEndTest, public testing::WithParamInterface<const char*> {
protected:
    test::ScopedEnv routing_{"VORLYN_PLANE_ROUTING", GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Routing, MovingPictureTest, testing::Values("hardware", "software"));

TEST_P(MovingPictureTest, MovingPictureIsDecodedIntoTheVideoPlane) {
    const bool hardware = std::string_view(GetParam()) == "hardware";
    // Software routing keeps flat bands that change one at a time on the exact plane; noise over the whole screen
    // at every step is motion for video under both.
    std::unique_ptr<test::X11Animator> animator = test::X11Animator::Start(
        screen_->name(), 15ms, hardware ? test::X11Animator::Pattern::kBands : test::X11Animator::Pattern::kNoise);
    ASSERT_NE(animator, nullptr) << "the drawing client cannot reach " << screen_->name();
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_TRUE(viewer_->WaitForOutput("[VIDEO] First decoded picture reached the shared compositor",
                                       kFirstPicturesLimit))
        << Outputs();
    if (!hardware) {
        ASSERT_TRUE(host_->WaitForOutput("[VIDEO] The video plane takes a region that keeps moving.",
                                         kFirstPicturesLimit))
            << Outputs();
    }

    animator.reset();
    const std::vector<std::uint8_t> still = SmoothPicture();
    screen_->PutBgra(0, 0, kScreenWidth, kScreenHeight, still.data());
    const std::vector<std::uint8_t> screen = screen_->ReadBgra(0, 0, kScreenWidth, kScreenHeight);
    ASSERT_EQ(screen.size(), still.size());

    // Video tiles of the still picture come first; the host refines them to exact tiles later.
    std::optional<PlaneComparison> matched;
    std::string last = "no picture written";
    for (const auto deadline = Clock::now() + kExactLimit; !matched && Clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        const std::optional<ReportedPicture> seen = test::ReadReportedPicture(PicturePath());
        if (!seen) continue;
        const std::optional<PlaneComparison> comparison = Compare(*seen, screen);
        if (!comparison) continue;
        last = comparison->Describe();
        const bool settled = comparison->exactTilesDiffering == 0 &&
                             (hardware ? comparison->videoTiles > 0 && comparison->videoPsnr > 35.0
                                       : comparison->videoTiles == 0);
        if (settled) matched = comparison;
    }
    EXPECT_TRUE(matched) << "never saw the still picture " << (hardware ? "on video tiles within the codec's error"
                                                                         : "exact on every tile")
                         << "; last: " << last
                         << "\n" << Outputs();
    if (matched) RecordProperty("video_plane", matched->Describe());
    const std::string output = viewer_->Output();
    EXPECT_FALSE(test::Contains(output, "[VIDEO] Decode refused")) << Outputs();
    EXPECT_TRUE(test::Contains(host_->Output(), "[MAC-VIDEO-TX]")) << Outputs();
    EXPECT_EQ(viewer_->Terminate(), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
