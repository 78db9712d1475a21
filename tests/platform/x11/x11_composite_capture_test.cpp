// Capture that leaves windows out, on a private X server: the picture beneath a left-out window is composed from
// the root's background and the other windows' own pictures.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_stream_capture.h"
#include "tests/platform/x11/capture_until.h"
#include "tests/support/x11_desktop.h"
#include "tests/support/x11_test_screen.h"
// After the others: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace vorlyn::platform {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Pixels of `buffer` (showing the root from its top left) that differ from the model; the first one described.
std::size_t Mismatches(const PixelBuffer& buffer, const test::X11Desktop& desktop,
                       const std::set<unsigned long>& hidden, std::string& first) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < buffer.height; ++y) {
        const std::uint8_t* row = buffer.Row(y);
        for (std::uint32_t x = 0; x < buffer.width; ++x) {
            const std::uint8_t* p = row + std::size_t{x} * 4;
            // Packs the bytes B, G, R into 0xRRGGBB: 80 10 C0 becomes 0xC01080, the form the model
            // uses.
            const std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            // The model answers as if the hidden windows were not there, which is what the capture
            // should deliver.
            const std::uint32_t want = desktop.Expected(static_cast<int>(x), static_cast<int>(y), hidden);
            // The alpha byte has to be opaque as well; a right colour with another alpha counts as
            // a mismatch.
            if (got == want && p[3] == 0xFF) continue;
            // The old count is tested, so only the first mismatch is described while the rest are
            // just counted.
            if (count++ == 0) {
                std::ostringstream text;
                text << "at " << x << "," << y << " got " << std::hex << got << " alpha " << int{p[3]} << " want "
                     << want;
                first = text.str();
            }
        }
    }
    return count;
}

class CompositeCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = test::X11TestScreen::Start(test::X11TestScreen::ScreenArguments(kWidth, kHeight), 800, skipReason_);
        if (!screen_) GTEST_SKIP() << skipReason_;
        // ListDisplays is given no display name, so the private server has to be up before it is
        // called.
        const std::optional<X11DisplayList> displays = ListDisplays();
        ASSERT_TRUE(displays && !displays->monitors.empty());
        monitor_ = displays->monitors.front();
        // Mismatches uses buffer coordinates as root coordinates, which needs a monitor that
        // starts at x 0 and is as wide as the screen.
        ASSERT_EQ(monitor_.x, 0);
        ASSERT_EQ(monitor_.width, static_cast<std::uint32_t>(kWidth));
        desktop_ = std::make_unique<test::X11Desktop>(screen_->connection());
        desktop_->SetRootBackground(kWidth, kHeight);
    }

    // Returns null after a recorded failure, so callers assert on the result before using it.
    std::unique_ptr<X11StreamCapture> Open(std::vector<std::uint32_t> excluded) {
        std::string error;
        const StreamConfiguration configuration{0, 0, 1000, 3};
        auto capture = X11StreamCapture::Open(screen_->name(), monitor_.id, configuration, std::move(excluded), [] {},
                                              error);
        EXPECT_TRUE(capture) << error;
        return capture;
    }

    // Frames until one matches the model; false (with the last mismatch described) when none does in time.
    static ::testing::AssertionResult Shows(X11StreamCapture& capture, const test::X11Desktop& desktop,
                                            const std::set<unsigned long>& hidden) {
        return test::CaptureUntil(capture, [&](const auto& buffer) {
            std::string first;
            const std::size_t wrong = Mismatches(buffer, desktop, hidden, first);
            // An empty string tells CaptureUntil that the frame passed. Frames that still lag
            // behind a change merely make it step again, until its time runs out.
            return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels differ, first " + first;
        });
    }

    std::string skipReason_;
    std::unique_ptr<test::X11TestScreen> screen_;
    X11Monitor monitor_;
    // Declared after screen_, whose connection it uses, so it is destroyed first.
    std::unique_ptr<test::X11Desktop> desktop_;
};

TEST_F(CompositeCaptureTest, LeftOutWindowIsAbsentAndEverythingBeneathItFollows) {
    test::X11Desktop& desktop = *desktop_;
    const unsigned long beneath = desktop.AddWindow(20, 20, 120, 90, 1);
    // The panel spans x 60 to 209 and y 50 to 169. It covers the lower right part of the first
    // window and is itself partly covered by the third, from x 180.
    const unsigned long panel = desktop.AddWindow(60, 50, 150, 120, 2);
    desktop.AddWindow(180, 30, 100, 60, 3);  // above the panel
    auto capture = Open({static_cast<std::uint32_t>(panel)});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));

    // The screen itself still shows the panel.
    const std::vector<std::uint8_t> shown = screen_->ReadBgra(100, 150, 1, 1);
    ASSERT_EQ(shown.size(), 4u);
    // Expected without a hidden set includes the panel. At (100, 150) neither of the other windows
    // reaches, so the colour is the panel's own.
    EXPECT_EQ(std::uint32_t{shown[2]} << 16 | std::uint32_t{shown[1]} << 8 | shown[0], desktop.Expected(100, 150));

    desktop.Move(beneath, 90, 110);  // now mostly under the panel
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));
    // Drawing that the panel covers does not change the screen, so the capture has to follow the
    // window's own picture.
    desktop.Fill(beneath, 10, 10, 50, 30, 0x00C01080);  // drawn while hidden
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));
    desktop.Remap(beneath);  // a new picture on the server, now above the panel
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));
}

TEST_F(CompositeCaptureTest, AWindowLeftOutBeforeItIsMappedStaysOutOnceItShows) {
    test::X11Desktop& desktop = *desktop_;
    const unsigned long beneath = desktop.AddWindow(20, 20, 200, 150, 7);
    const unsigned long panel = desktop.AddWindow(60, 50, 150, 120, 8);
    Display* x = screen_->connection();
    XUnmapWindow(x, panel);
    // Makes sure that the server has taken the panel off the screen before the capture looks at
    // its windows.
    XSync(x, False);
    auto capture = Open({static_cast<std::uint32_t>(panel)});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));

    // Maps the panel on top of the other window. The id given at opening must still apply, with no
    // second call to SetExcludedWindows.
    XMapRaised(x, panel);
    XSync(x, False);
    desktop.Fill(beneath, 50, 40, 60, 40, 0x0040C0A0);  // a change beneath the panel once it shows
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));
}

TEST_F(CompositeCaptureTest, EmptyListGoesBackToThePlainCaptureAndANewListLeavesTheWindowOutAgain) {
    test::X11Desktop& desktop = *desktop_;
    const unsigned long panel = desktop.AddWindow(40, 40, 200, 100, 4);
    auto capture = Open({});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(Shows(*capture, desktop, {}));

    std::string error;
    // The same capture object is switched in both directions, and each switch is followed by a
    // check against the matching model.
    ASSERT_TRUE(capture->SetExcludedWindows({static_cast<std::uint32_t>(panel)}, error)) << error;
    EXPECT_TRUE(Shows(*capture, desktop, {panel}));
    ASSERT_TRUE(capture->SetExcludedWindows({}, error)) << error;
    EXPECT_TRUE(Shows(*capture, desktop, {}));
}

TEST_F(CompositeCaptureTest, WithoutAPublishedBackgroundTheUncoveredRootIsBlack) {
    desktop_->UnpublishRootBackground();
    // The panel fills the whole screen, so once it is left out everything but the small window at
    // 10,10 is bare root.
    const unsigned long panel = desktop_->AddWindow(0, 0, kWidth, kHeight, 5);
    desktop_->AddWindow(10, 10, 30, 30, 6);
    auto capture = Open({static_cast<std::uint32_t>(panel)});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(Shows(*capture, *desktop_, {panel}));
}

}  // namespace
}  // namespace vorlyn::platform
