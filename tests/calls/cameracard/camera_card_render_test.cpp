// What the card looks like in each state, probed in offscreen renders of its window. With
// VORLYN_CAMERA_CARD_SCREENSHOT=<file.png> the active card with a test picture and the ringing card are written side
// by side to that file.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "calls/cameracard/card_colours.h"
#include "calls/cameracard/card_tags.h"
#include "tests/calls/cameracard/card_fixture.h"

namespace vorlyn::remotecamera::test {
namespace {

using platform::ui::ViewRect;

using CameraCardRenderTest = CardFixture;

// Button fills are probed just inside their left edge, half-way down, clear of titles and icons.
testing::AssertionResult ShowsButton(const QImage& image, ViewRect frame, platform::ui::Color fill) {
    return Shows(image, frame.x + 4, frame.y + frame.height / 2, fill);
}

TEST_F(CameraCardRenderTest, RingingCardShowsTheNameTheQuestionAndBothAnswers) {
    ShowCall(RingingCall());
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(380, 200));
    EXPECT_TRUE(Shows(image, 0, 100, kCardEdge));
    EXPECT_TRUE(Shows(image, 4, 100, kCardFill));
    EXPECT_TRUE(Shows(image, 15, 120, kVideoBackground));
    EXPECT_TRUE(Shows(image, 10, 170, kControlBar));
    EXPECT_TRUE(ShowsButton(image, {79, 152, 130, 40}, kButtonAcceptFill));
    EXPECT_TRUE(ShowsButton(image, {217, 152, 84, 40}, kButtonEndFill));
    EXPECT_EQ(card_->Card().EndButton().Title(), "Decline");
    EXPECT_GT(CountNear(image, {12, 8, 356, 24}, kPeerNameText), 20);
    EXPECT_GT(CountNear(image, {20, 42, 340, 20}, kStatusText), 20);
    EXPECT_EQ(CountNear(image, {20, 62, 340, 80}, kStatusText), 0);  // one line
}

TEST_F(CameraCardRenderTest, CallingCardCentresEndCall) {
    ShowCall(CallingCall());
    const QImage image = Render();
    EXPECT_TRUE(ShowsButton(image, {148, 152, 84, 40}, kButtonEndFill));
    EXPECT_TRUE(Shows(image, 83, 172, kControlBar));  // no Accept
    EXPECT_EQ(card_->Card().EndButton().Title(), "End call");
}

TEST_F(CameraCardRenderTest, ActiveCardShowsThePictureWholeWithTheControlsOverIt) {
    GivePicture(64, 48);
    CallSnapshot call = ActiveCall();
    call.micOn = true;
    ShowCall(call);
    card_->Command(200);  // 472 x 280: room for the controls and the picture around them
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(472, 280));
    // The picture fits the 456 x 264 video area by its height: 352 x 264 from x = 60.
    EXPECT_TRUE(Shows(image, 100, 60, kRed));
    EXPECT_TRUE(Shows(image, 370, 60, kGreen));
    EXPECT_TRUE(Shows(image, 370, 200, kWhite));
    EXPECT_TRUE(Shows(image, 30, 60, kVideoBackground));  // beside the picture
    EXPECT_TRUE(Shows(image, 8, 140, kVideoBorder, 20));
    // Controls: microphone on, voice on, the level at half the track, the chosen size.
    EXPECT_TRUE(ShowsButton(image, {12, 232, 40, 40}, kButtonOnFill));
    EXPECT_TRUE(ShowsButton(image, {56, 232, 40, 40}, kButtonOnFill));
    EXPECT_TRUE(Shows(image, 104 + 6 + 20, 256, kVolumeLevel));
    EXPECT_TRUE(Shows(image, 472 - 16 - 6 - 20, 256, kVolumeTrack));
    EXPECT_TRUE(ShowsButton(image, {140, 12, 46, 26}, kButtonFill));
    EXPECT_TRUE(ShowsButton(image, {284, 12, 46, 26}, kButtonOnFill));
    EXPECT_EQ(CountNear(image, {16, 43, 440, 42}, kStatusText, 10), 0);  // no status over a good picture
}

TEST_F(CameraCardRenderTest, ActiveCardWithoutControlsShowsOnlyThePicture) {
    ShowActiveWithPicture();
    env_->now += 1500;
    card_->Tick();
    const QImage image = Render();
    // 236 x 140: the picture fits 220 x 124 by its height, 165 x 124 from x = 35.5.
    EXPECT_TRUE(Shows(image, 60, 30, kRed));
    EXPECT_TRUE(Shows(image, 60, 110, kBlue));
    EXPECT_TRUE(Shows(image, 180, 110, kWhite));
    EXPECT_TRUE(Shows(image, 20, 110, kVideoBackground));  // where the microphone button was
}

TEST_F(CameraCardRenderTest, FailedCameraShowsItsStatusOverThePicture) {
    GivePicture();
    CallSnapshot call = ActiveCall();
    call.cameraFailed = true;
    ShowCall(call);
    const QImage image = Render();
    EXPECT_GT(CountNear(image, {16, 43, 204, 42}, kStatusText, 10), 20);
    EXPECT_EQ(card_->Card().State().status, "Your camera is unavailable · Retry camera");
}

// A camera-like test picture: a soft blue-to-amber gradient with a round shape in the middle.
std::vector<std::uint8_t> ScenePicture(int width, int height) {
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = double(y) / height;
            const double dx = x - width / 2.0, dy = y - height * 0.55;
            const bool face = dx * dx + dy * dy < (height * 0.28) * (height * 0.28);
            std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
            p[0] = face ? 150 : std::uint8_t(200 - 120 * t);
            p[1] = face ? 185 : std::uint8_t(150 + 40 * t);
            p[2] = face ? 230 : std::uint8_t(70 + 150 * t);
            p[3] = 0;
        }
    }
    return bgra;
}

TEST_F(CameraCardRenderTest, WritesThePictureForTheReadme) {
    const char* path = std::getenv("VORLYN_CAMERA_CARD_SCREENSHOT");
    if (path == nullptr || *path == 0) GTEST_SKIP() << "set VORLYN_CAMERA_CARD_SCREENSHOT=<file.png> to write it";
    source_->picture = ScenePicture(320, 240);
    source_->pictureWidth = 320;
    source_->pictureHeight = 240;
    ShowCall(ActiveCall());
    card_->Command(150);
    const QImage active = Render();
    source_->call.reset();
    card_->Finish();
    ShowCall(RingingCall(8));
    const QImage ringing = Render();

    constexpr int kMargin = 24;
    QImage sheet(kMargin * 3 + active.width() + ringing.width(),
                 kMargin * 2 + std::max(active.height(), ringing.height()), QImage::Format_RGB32);
    sheet.fill(QColor(226, 230, 236));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    // On screen the window is shaped to the card's rounded corners; the render is not.
    const auto drawCard = [&painter](int x, const QImage& card) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(x, kMargin, card.width(), card.height()), CameraCardView::kCornerRadius,
                               CameraCardView::kCornerRadius);
        painter.setClipPath(rounded);
        painter.drawImage(x, kMargin, card);
    };
    drawCard(kMargin, active);
    drawCard(kMargin * 2 + active.width(), ringing);
    painter.end();
    ASSERT_TRUE(sheet.save(QString::fromUtf8(path), "PNG"));
}

}  // namespace
}  // namespace vorlyn::remotecamera::test
