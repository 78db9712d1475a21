// The initials and names the room shows for a party, and camera pictures scaled into a rect.
#include <gtest/gtest.h>

#include "calls/meetingroom/meeting_room_view.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"
#include "tests/calls/meetingroom/room_render_fixture.h"
#include "tests/platform/ui/draw/gui_app.h"

namespace vorlyn::meetingroom::test {
namespace {

TEST(RoomTextTest, InitialsAndNames) {
    const struct {
        std::wstring name;
        const char* initials;
        const char* shown;
    } cases[] = {
        {L"blue sky lake", "BL", "blue sky lake"},
        {L"north", "N", "north"},
        {L"sea salt", "S", "sea salt"},  // the second initial is the first character again
        {L"ends in space ", "E", "ends in space "},
        {L"", "?", "Guest"},
        {std::wstring(L"bad ") + wchar_t(0xD800), "B\xEF\xBF\xBD", "Guest"},  // no code point: not a name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(InitialsOf(c.name), c.initials);
        EXPECT_EQ(NameOf(c.name), c.shown);
    }
}

TEST(RoomTextTest, PicturesAreScaledWholeAndCentred) {
    vorlyn::test::EnsureGuiApplication();
    const std::vector<std::uint8_t> picture = QuadrantPicture(4, 2);
    OffscreenSurface surface(120, 120);
    {
        const platform::ui::ScopedDrawingContext current(surface.Context());
        // 4 × 2 into 100 × 100 at (10, 10): 100 × 50 from y = 35.
        DrawBgraInRect(picture.data(), 4, 2, {10, 10, 110, 110});
        DrawBgraInRect(nullptr, 4, 2, {0, 0, 120, 120});
        DrawBgraInRect(picture.data(), 0, 2, {0, 0, 120, 120});
    }
    EXPECT_TRUE(Shows(surface, 30, 45, kRed));
    EXPECT_TRUE(Shows(surface, 90, 45, kGreen));
    EXPECT_TRUE(Shows(surface, 30, 75, kBlue));
    EXPECT_TRUE(Shows(surface, 90, 75, kWhite));
    EXPECT_EQ(surface.PixelAt(60, 25).alpha, 0) << "above the picture";
    EXPECT_EQ(surface.PixelAt(60, 95).alpha, 0) << "below the picture";
    EXPECT_EQ(surface.PixelAt(5, 50).alpha, 0);
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
