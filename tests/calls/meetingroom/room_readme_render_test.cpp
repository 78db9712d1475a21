// With VORLYN_MEETING_ROOM_SCREENSHOT=<file.png> a four-person meeting with the chat open and a direct video call are
// written side by side to that file: the README's picture of the room.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/calls/meetingroom/room_render_fixture.h"
#include "tests/platform/ui/picture_sheet.h"

namespace vorlyn::meetingroom::test {
namespace {

// A camera-like picture: a soft gradient with a round shape a little below the middle.
std::vector<std::uint8_t> ScenePicture(int width, int height, int hue) {
    // Four bytes a pixel in the order blue, green, red, alpha. The cast makes the whole product a
    // size_t, so it cannot overflow as an int.
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = double(y) / height;
            const double dx = x - width / 2.0, dy = y - height * 0.6;
            // Squared distances are compared, which saves a square root. At 320 × 180 the disc is
            // centred on (160, 108) with a radius of 46.8.
            const bool face = dx * dx + dy * dy < (height * 0.26) * (height * 0.26);
            std::uint8_t* p = &bgra[(std::size_t(y) * width + x) * 4];
            // The clamp matters for large hues: with hue 80 the top row would be 280, and a double
            // outside the byte's range has no defined conversion.
            p[0] = face ? 150 : std::uint8_t(std::min(255.0, 200 - 120 * t + hue));
            p[1] = face ? 185 : std::uint8_t(150 + 40 * t);
            p[2] = face ? 230 : std::uint8_t(std::max(0.0, 70 + 150 * t - hue / 2.0));
            p[3] = 0;
        }
    }
    return bgra;
}

// Only red, green and blue are copied; Format_RGB32 is opaque, so the surface's alpha plays no
// part in the picture.
QImage ToQImage(const OffscreenSurface& surface) {
    QImage image(surface.Width(), surface.Height(), QImage::Format_RGB32);
    for (int y = 0; y < surface.Height(); ++y) {
        for (int x = 0; x < surface.Width(); ++x) {
            const Color c = surface.PixelAt(x, y);
            image.setPixelColor(x, y, QColor(c.red, c.green, c.blue));
        }
    }
    return image;
}

class ReadmeRenderTest : public RoomRenderTest {
protected:
    // A failed ASSERT_TRUE leaves this helper only, and the test that called it runs on with the
    // failure recorded.
    void GiveScene(std::uint16_t id, int hue) {
        const std::vector<std::uint8_t> picture = ScenePicture(320, 180, hue);
        ASSERT_TRUE(state_.SubmitFrame(id, 320, 180, picture.data(), picture.size()));
    }
};

TEST_F(ReadmeRenderTest, WritesThePictureForTheReadme) {
    const char* path = std::getenv("VORLYN_MEETING_ROOM_SCREENSHOT");
    // An empty value counts as unset. GTEST_SKIP returns from the test, so nothing below it runs
    // in an ordinary test run.
    if (path == nullptr || *path == 0) GTEST_SKIP() << "set VORLYN_MEETING_ROOM_SCREENSHOT=<file.png> to write it";
    ui::SetMode(ui::ThemeMode::Dark);

    state_.SetKind(call::ConversationKind::Meeting);
    Parties(4);
    // The flags are microphone, then camera: party 2 is muted and party 3 has its camera off,
    // which is why only 0, 1 and 2 get a scene.
    for (std::uint16_t id = 0; id < 4; ++id) state_.SetDeviceState(id, id != 2, id != 3);
    GiveScene(0, 0);
    GiveScene(1, 40);
    GiveScene(2, 80);
    state_.AppendChat({.sender = 1, .name = L"Tomas Reyes", .text = L"Morning! I put the numbers in the doc.", .time = 1'700'000'000});
    state_.AppendChat({.sender = 1, .name = L"Tomas Reyes", .text = L"Page three has the new chart.", .time = 1'700'000'030});
    state_.AppendChat({.sender = 0, .name = L"Nora Quill", .text = L"Thanks, looking at it now.", .time = 1'700'000'090});
    state_.AppendChat({.sender = 2, .name = L"Ivo Marsh", .text = L"Can everyone hear me?", .time = 1'700'000'400});
    View(1100, 640).SetHostSide(true);
    view_->OpenChat();
    const QImage meeting = ToQImage(*Render());

    // Both pictures are drawn from the same state_, so the meeting is cleared out before the call
    // is set up. The first image is already a copy by then.
    state_.Clear();
    state_.SetKind(call::ConversationKind::DirectCall);
    Parties(2);
    state_.SetDeviceState(0, true, true);
    state_.SetDeviceState(1, true, true);
    GiveScene(0, 80);
    GiveScene(1, 20);
    cameraOn_ = true;
    // 12 × 60 + 34 seconds are 754,000 ms, so with the clock at 1,000,000 the call began at
    // 246,000 and its header reads 12:34.
    View(640, 640).SetStartedMs(nowMs_ - (12 * 60 + 34) * 1000);
    const QImage call = ToQImage(*Render());

    ASSERT_TRUE(platform::ui::test::SaveSideBySide(path, meeting, call));
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
