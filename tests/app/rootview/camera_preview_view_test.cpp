// The camera test's picture on Qt's offscreen platform: the preview view paints the newest picture whole and centred
// in black with rounded corners, asks for one repaint however many pictures come, refuses malformed ones and outlives
// nothing; the root view shows it on Settings while the camera capture (the test-pattern camera) runs.
#include "app/rootview/camera_preview_view.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "app/rootview/vorlyn_root_view.h"
#include "app/ui/connect_card_layout.h"
#include "app/ui/page_clip.h"
#include "app/ui/theme.h"
#include "calls/media/camera_preview.h"
#include "foundation/settings.h"
#include "net/unattended_password_store.h"
#include "platform/camera/test_pattern_camera.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/shapes.h"
#include "tests/app/rootview/private_home.h"
#include "tests/app/rootview/recording_owner.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/allocation_watch.h"

namespace vorlyn::app {
namespace {

using namespace std::chrono_literals;
using platform::ui::View;
using platform::ui::ViewRect;

// The capture reads the setting once, on first use: set before any test runs.
const bool kTestCameraAsked = ::setenv("VORLYN_TEST_CAMERA", "1", 1) == 0;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kGreen{20, 200, 40};
constexpr Rgb kBlue{30, 40, 220};
constexpr Rgb kWhite{250, 250, 250};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kMagenta{255, 0, 255};

// A BGRA picture in four quadrants: red top left, green top right, blue bottom left, white bottom right.
struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> bgra;

    Picture(int w, int h, std::function<Rgb(int x, int y)> colour) : width(w), height(h), bgra(std::size_t(w) * h * 4) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Rgb c = colour(x, y);
                std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 255;
            }
        }
    }
    static Picture Quadrants(int w, int h) {
        return Picture(w, h, [w, h](int x, int y) {
            if (y < h / 2) return x < w / 2 ? kRed : kGreen;
            return x < w / 2 ? kBlue : kWhite;
        });
    }
    static Picture Solid(int w, int h, Rgb c) {
        return Picture(w, h, [c](int, int) { return c; });
    }
    void SendTo(const media::FrameSink& sink) const { sink(width, height, bgra.data(), bgra.size()); }
};

bool NearRgb(const QImage& image, double x, double y, Rgb want, int tolerance = 12) {
    const QColor pixel = image.pixelColor(int(x), int(y));
    return std::abs(pixel.red() - want.r) <= tolerance && std::abs(pixel.green() - want.g) <= tolerance &&
           std::abs(pixel.blue() - want.b) <= tolerance;
}

std::size_t RunMainQueue() { return platform::MainQueue::Instance().RunPending(); }

// A magenta parent, so that the preview's rounded corners show it.
class Backdrop final : public View {
public:
    void Draw(ViewRect) override {
        platform::ui::FillRect(*platform::ui::CurrentDrawingContext(), {0, 0, Bounds().width, Bounds().height},
                               {kMagenta.r, kMagenta.g, kMagenta.b, 1.0});
    }
};

constexpr ViewRect kPreviewFrame{10, 10, 320, 240};

class CameraPreviewViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override {
        RunMainQueue();
        backdrop_.SetFrame({0, 0, 340, 260});
        preview_ = std::make_unique<CameraPreviewView>();
        preview_->SetFrame(kPreviewFrame);
        backdrop_.AddSubview(*preview_);
    }

    // The backdrop with the preview, in the backdrop's coordinates.
    QImage Render() { return backdrop_.native()->grab().toImage(); }

    Backdrop backdrop_;
    std::unique_ptr<CameraPreviewView> preview_;
};

TEST_F(CameraPreviewViewTest, PaintsThePictureWholeAndCentredOnBlackWithRoundedCorners) {
    const double x0 = kPreviewFrame.x;
    const double y0 = kPreviewFrame.y;
    const struct {
        const char* name;
        int width, height;
        // Centres of the picture's quadrants and two points of the bars, in the preview's coordinates.
        double left, top, right, bottom;
        std::vector<std::pair<double, double>> bars;
    } cases[] = {
        {"same aspect: fills the view", 64, 48, 80, 60, 240, 180, {}},
        {"wider: bars above and below", 64, 32, 80, 80, 240, 160, {{160, 20}, {160, 220}}},
        {"taller: bars left and right", 30, 60, 130, 60, 190, 180, {{50, 120}, {270, 120}}},
        {"larger than the view", 1280, 960, 80, 60, 240, 180, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preview_->Clear();
        Picture::Quadrants(c.width, c.height).SendTo(preview_->Sink());
        RunMainQueue();
        const QImage image = Render();
        EXPECT_TRUE(NearRgb(image, x0 + c.left, y0 + c.top, kRed));
        EXPECT_TRUE(NearRgb(image, x0 + c.right, y0 + c.top, kGreen));
        EXPECT_TRUE(NearRgb(image, x0 + c.left, y0 + c.bottom, kBlue));
        EXPECT_TRUE(NearRgb(image, x0 + c.right, y0 + c.bottom, kWhite));
        for (const auto& [x, y] : c.bars) EXPECT_TRUE(NearRgb(image, x0 + x, y0 + y, kBlack)) << x << "," << y;
        // The corners are cut round: the parent shows in each corner pixel, the view along the edges.
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {319.0, 0.0}, {0.0, 239.0}, {319.0, 239.0}}) {
            EXPECT_TRUE(NearRgb(image, x0 + x, y0 + y, kMagenta)) << x << "," << y;
        }
        EXPECT_FALSE(NearRgb(image, x0 + 160, y0, kMagenta));
        EXPECT_FALSE(NearRgb(image, x0, y0 + 120, kMagenta));
    }
}

TEST_F(CameraPreviewViewTest, WithoutAPictureTheViewIsBlack) {
    const QImage image = Render();
    EXPECT_TRUE(NearRgb(image, kPreviewFrame.x + 160, kPreviewFrame.y + 120, kBlack));
    EXPECT_TRUE(NearRgb(image, kPreviewFrame.x, kPreviewFrame.y, kMagenta));
    EXPECT_FALSE(preview_->HasPicture());
}

// Pictures faster than paints: one repaint waits on the main queue, and it paints the newest picture.
TEST_F(CameraPreviewViewTest, ManyPicturesAskForOneRepaintAndTheNewestIsPainted) {
    const media::FrameSink sink = preview_->Sink();
    for (const Rgb colour : {kRed, kGreen, kBlue, kWhite, kGreen}) Picture::Solid(64, 48, colour).SendTo(sink);
    EXPECT_EQ(RunMainQueue(), 1u);
    EXPECT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kGreen));

    // Once that repaint ran, the next picture asks again.
    Picture::Solid(64, 48, kBlue).SendTo(sink);
    EXPECT_EQ(RunMainQueue(), 1u);
    EXPECT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kBlue));
}

// Once the picture size is known, pictures and paints only swap the two buffers: nothing of a picture's size is
// allocated again.
TEST_F(CameraPreviewViewTest, PicturesOfAKnownSizeAllocateNoBuffer) {
    if (!vorlyn::test::AllocationWatch::Available()) GTEST_SKIP() << "allocations are watched only under the sanitizer";
    const media::FrameSink sink = preview_->Sink();
    const Picture picture = Picture::Quadrants(640, 480);
    const auto deliverAndPaint = [&] {
        picture.SendTo(sink);
        RunMainQueue();
        Render();
    };
    deliverAndPaint();
    deliverAndPaint();
    const vorlyn::test::AllocationWatch watch;
    for (int i = 0; i < 5; ++i) deliverAndPaint();
    EXPECT_LT(watch.Largest(), picture.bgra.size());
}

TEST_F(CameraPreviewViewTest, ClearPaintsBlackAndTurnsEarlierSinksOff) {
    const media::FrameSink before = preview_->Sink();
    Picture::Solid(64, 48, kRed).SendTo(before);
    RunMainQueue();
    ASSERT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kRed));

    preview_->Clear();
    EXPECT_FALSE(preview_->HasPicture());
    EXPECT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kBlack));
    // A late picture of the capture that was cleared away stays away.
    Picture::Solid(64, 48, kRed).SendTo(before);
    EXPECT_EQ(RunMainQueue(), 0u);
    EXPECT_FALSE(preview_->HasPicture());
    EXPECT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kBlack));

    Picture::Solid(64, 48, kWhite).SendTo(preview_->Sink());
    RunMainQueue();
    EXPECT_TRUE(NearRgb(Render(), kPreviewFrame.x + 160, kPreviewFrame.y + 120, kWhite));
}

TEST_F(CameraPreviewViewTest, MalformedPicturesAreRefused) {
    const Picture picture = Picture::Solid(64, 48, kRed);
    const std::vector<std::uint8_t> huge(std::size_t(CameraPreviewView::kMaxSide + 1) * 4);
    const struct {
        const char* name;
        int width, height;
        const std::uint8_t* pixels;
        std::uint64_t size;
    } cases[] = {
        {"fewer bytes than the size needs", 64, 48, picture.bgra.data(), picture.bgra.size() - 1},
        {"no width", 0, 48, picture.bgra.data(), picture.bgra.size()},
        {"negative height", 64, -48, picture.bgra.data(), picture.bgra.size()},
        {"no pixels", 64, 48, nullptr, picture.bgra.size()},
        {"too wide", CameraPreviewView::kMaxSide + 1, 1, huge.data(), huge.size()},
        {"both sides far too large", std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
         picture.bgra.data(), std::numeric_limits<std::uint64_t>::max()},
    };
    const media::FrameSink sink = preview_->Sink();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink(c.width, c.height, c.pixels, c.size);
        EXPECT_EQ(RunMainQueue(), 0u);
        EXPECT_FALSE(preview_->HasPicture());
    }
}

// The capture's thread keeps delivering while the view goes: nothing touches the view after it is gone (the address
// sanitizer watches), and the repaint that was waiting finds no view.
TEST_F(CameraPreviewViewTest, ASinkOutlivesItsView) {
    const media::FrameSink sink = preview_->Sink();
    const Picture picture = Picture::Quadrants(640, 480);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread capture([&] {
        while (!stop.load()) {
            picture.SendTo(sink);
            delivered.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });
    while (delivered.load() < 20) {
        RunMainQueue();
        Render();
    }
    preview_.reset();
    const int atReset = delivered.load();
    while (delivered.load() < atReset + 20) RunMainQueue();
    stop.store(true);
    capture.join();
    RunMainQueue();
    picture.SendTo(sink);
    EXPECT_EQ(RunMainQueue(), 0u);
}

// The root view on Settings with the test-pattern camera running.
class CameraPreviewInRootViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
    }

    void SetUp() override {
        ASSERT_TRUE(kTestCameraAsked);
        RunMainQueue();
        root_ = std::make_unique<VorlYNRootView>(nullptr);
        root_->SetFrame({0, 0, 1080, 720});
        root_->SetOwner(&owner_);
        root_->State().pane = ui::Pane::Settings;
        root_->SetSettingsCategory(2);
    }

    void TearDown() override {
        media::StopCameraPreview();
        RunMainQueue();
    }

    // The capture runs; `preview` (when set) gets its pictures.
    static void StartCamera(media::FrameSink preview = nullptr) {
        media::StartCameraPreview(std::move(preview), platform::camera::kTestPatternCameraId);
        ASSERT_TRUE(media::CameraPreviewRunning());
    }

    QImage Render() { return root_->native()->grab().toImage(); }

    // The Meetings category runs past the window's bottom: the wheel brings its end, the preview, into view.
    void ScrollToTheEnd() {
        platform::ui::ScrollEvent wheel;
        wheel.deltaY = -100000;
        ASSERT_TRUE(root_->ScrollWheel(wheel));
        const ui::DashboardLayout layout = root_->ComputedLayout();
        ASSERT_LE(layout.cameraPreviewFrame.bottom, layout.content.bottom);
    }

    test::RecordingOwner owner_;
    std::unique_ptr<VorlYNRootView> root_;
};

TEST_F(CameraPreviewInRootViewTest, ThePreviewShowsOnSettingsWhileTheCaptureRuns) {
    ASSERT_FALSE(media::CameraPreviewRunning());
    root_->Relayout();
    EXPECT_TRUE(root_->CameraPreview().IsHidden());

    StartCamera();
    const ui::DashboardLayout top = root_->ComputedLayout();
    const ui::Rect frame = top.cameraPreviewFrame;
    const double clipTop = top.content.top + ui::kSubTabBand;
    const struct {
        const char* name;
        ui::Pane pane;
        int category;
        double scrollY;
        int connectPhase;
        bool shown;
    } cases[] = {
        {"Settings, Meetings", ui::Pane::Settings, 2, 0, 0, true},
        {"scrolled partly under the sub-tabs", ui::Pane::Settings, 2, frame.bottom - clipTop - 1, 0, true},
        {"scrolled wholly under the sub-tabs", ui::Pane::Settings, 2, frame.bottom - clipTop, 0, false},
        {"another category", ui::Pane::Settings, 0, 0, 0, false},
        {"the connect card", ui::Pane::Settings, 2, 0, 2, false},
        {"another pane", ui::Pane::Meetings, 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootViewState& state = root_->State();
        state.pane = c.pane;
        state.settingsCategory = c.category;
        state.settingsScrollY = c.scrollY;
        state.connectPhase = c.connectPhase;
        root_->Relayout();
        EXPECT_EQ(!root_->CameraPreview().IsHidden(), c.shown);
        if (!c.shown) continue;
        const ui::Rect placed = root_->ComputedLayout().cameraPreviewFrame;
        EXPECT_EQ(root_->CameraPreview().Frame(), (ViewRect{placed.left, placed.top, placed.Width(), placed.Height()}));
    }

    // A session tab hides it.
    root_->State().pane = ui::Pane::Settings;
    root_->State().settingsScrollY = 0;
    root_->State().connectPhase = 0;
    root_->ShowTab(7);
    EXPECT_TRUE(root_->CameraPreview().IsHidden());
    root_->ShowTab(0);
    EXPECT_FALSE(root_->CameraPreview().IsHidden());

    media::StopCameraPreview();
    root_->Relayout();
    EXPECT_TRUE(root_->CameraPreview().IsHidden());
}

TEST_F(CameraPreviewInRootViewTest, TheLobbyPreviewShowsWithTheLobbyWhileTheCaptureRuns) {
    root_->State().pane = ui::Pane::Meetings;
    root_->State().lobbyMode = 1;
    root_->Relayout();
    EXPECT_TRUE(root_->LobbyPreview().IsHidden());

    StartCamera();
    root_->Relayout();
    ASSERT_FALSE(root_->LobbyPreview().IsHidden());
    const ui::Rect preview = ui::ComputeLobbyLayout(root_->ComputedLayout()).preview;
    const ViewRect placed = root_->LobbyPreview().Frame();  // on whole points
    EXPECT_NEAR(placed.x, preview.left, 1);
    EXPECT_NEAR(placed.y, preview.top, 1);
    EXPECT_NEAR(placed.x + placed.width, preview.right, 1);
    EXPECT_NEAR(placed.y + placed.height, preview.bottom, 1);
    EXPECT_TRUE(root_->CameraPreview().IsHidden());

    root_->State().lobbyMode = 0;
    root_->Relayout();
    EXPECT_TRUE(root_->LobbyPreview().IsHidden());
}

// The picture in the window: its quadrants where they belong, the corners of the frame left to the pane. Stopping
// the capture hides the preview and forgets the picture.
TEST_F(CameraPreviewInRootViewTest, TheWindowShowsThePictureInTheSettingsFrame) {
    ScrollToTheEnd();
    const ui::Rect frame = root_->ComputedLayout().cameraPreviewFrame;
    root_->Relayout();
    const QImage without = Render();

    StartCamera();  // without a picture of its own: the test delivers one
    root_->Relayout();
    Picture::Quadrants(64, 48).SendTo(root_->CameraPreview().Sink());
    RunMainQueue();
    const QImage image = Render();
    const double quarterW = frame.Width() / 4;
    const double quarterH = frame.Height() / 4;
    EXPECT_TRUE(NearRgb(image, frame.left + quarterW, frame.top + quarterH, kRed));
    EXPECT_TRUE(NearRgb(image, frame.right - quarterW, frame.top + quarterH, kGreen));
    EXPECT_TRUE(NearRgb(image, frame.left + quarterW, frame.bottom - quarterH, kBlue));
    EXPECT_TRUE(NearRgb(image, frame.right - quarterW, frame.bottom - quarterH, kWhite));
    EXPECT_EQ(image.pixel(int(frame.left), int(frame.top)), without.pixel(int(frame.left), int(frame.top)));
    EXPECT_EQ(image.pixel(int(frame.right) - 1, int(frame.bottom) - 1),
              without.pixel(int(frame.right) - 1, int(frame.bottom) - 1));

    media::StopCameraPreview();
    root_->Relayout();
    EXPECT_TRUE(root_->CameraPreview().IsHidden());
    EXPECT_FALSE(root_->CameraPreview().HasPicture());
}

// The camera test as the README shows it, with the test-pattern camera's pictures. With
// VORLYN_CAMERA_TEST_SCREENSHOT naming a PNG path the render is written there
// (VORLYN_CAMERA_TEST_SCREENSHOT=$PWD/docs/pictures/camera-test.png).
TEST_F(CameraPreviewInRootViewTest, CameraTestRender) {
    settings::SetCallFeaturesEnabled(true);
    RootViewState& state = root_->State();
    state.cameraName = platform::camera::kTestPatternCameraName;
    state.testCameraLabel = "Stop Camera";
    root_->SetOnline(true);
    root_->SetStatusLine("You should see yourself in the preview.");
    // The live pictures carry their number and capture time; the preview gets one fixed picture of the pattern
    // instead, so that the render is the same on every run.
    auto still = std::make_shared<std::vector<std::uint8_t>>(
        std::size_t{platform::camera::kTestPatternWidth} * platform::camera::kTestPatternHeight * 4);
    platform::camera::DrawTestPattern({.frameNumber = 42, .captureTimeUs = 1'700'000'000'000'000}, *still);
    StartCamera([preview = root_->CameraPreview().Sink(), still](int, int, const std::uint8_t*, std::uint64_t) {
        preview(platform::camera::kTestPatternWidth, platform::camera::kTestPatternHeight, still->data(),
                still->size());
    });
    sessionauth::SetTemporaryAccessCodeForTesting("964864");
    ScrollToTheEnd();
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         !root_->CameraPreview().HasPicture() && std::chrono::steady_clock::now() < end;) {
        RunMainQueue();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(root_->CameraPreview().HasPicture());
    const QImage image = Render();
    if (const char* path = std::getenv("VORLYN_CAMERA_TEST_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path)) << path;
    }
    // The pattern's stamp of black and white cells runs along the picture's top.
    const ui::Rect frame = root_->ComputedLayout().cameraPreviewFrame;
    int white = 0;
    for (int y = int(frame.top) + 2; y < int(frame.top) + 28; ++y) {
        for (int x = int(frame.left); x < int(frame.right); ++x) white += NearRgb(image, x, y, kWhite, 40) ? 1 : 0;
    }
    EXPECT_GT(white, 100);
    settings::SetCallFeaturesEnabled(false);
}

}  // namespace
}  // namespace vorlyn::app
