// The stage drawn offscreen: the meeting's tiles with and without camera pictures, the direct call's header and voice
// view, and the presentation as a member and as the host see it.
#include <gtest/gtest.h>

#include "calls/meetingroom/room_drawing.h"
#include "tests/calls/meetingroom/room_render_fixture.h"

namespace vorlyn::meetingroom::test {
namespace {

using StageRenderTest = RoomRenderTest;

// Runs ten combinations, five party counts in each theme. The state is cleared every round, and
// the trace names the theme and count in which a probe failed.
TEST_F(StageRenderTest, MeetingTilesShowPicturesOrCardsWithNamePills) {
    for (const ui::ThemeMode mode : {ui::ThemeMode::Light, ui::ThemeMode::Dark})
    for (const std::size_t count : {1u, 2u, 4u, 9u, 16u}) {
        SCOPED_TRACE(testing::Message() << (mode == ui::ThemeMode::Dark ? "dark, " : "light, ") << count);
        ui::SetMode(mode);
        state_.Clear();
        state_.SetKind(call::ConversationKind::Meeting);
        Parties(count);
        // Every odd party sends a picture.
        for (std::uint16_t id = 1; id < count; id += 2) GiveFrame(id);
        // A new view per round, created after the parties and pictures are in place, so no round
        // inherits the layout of the one before.
        View(1200, 800).SetHostSide(true);
        const RoomLayout layout = view_->Layout();
        // Stops here on a wrong count, since the loop below indexes the tiles by party.
        ASSERT_EQ(layout.tiles.size(), count);
        const auto surface = Render();
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const ui::Rect& tile = layout.tiles[i];
            // Has to agree with the loop that gives frames to ids 1, 3, 5 and so on.
            const bool framed = i % 2 == 1;
            // A quarter in from the top left: the picture's red quadrant, or the card clear of the initials.
            const double qx = tile.left + tile.Width() / 4;
            const double qy = tile.top + tile.Height() / 4;
            if (framed) {
                EXPECT_TRUE(Shows(*surface, qx, qy, kRed));
                EXPECT_TRUE(Shows(*surface, tile.right - tile.Width() / 4, tile.bottom - tile.Height() / 8, kWhite));
            } else {
                EXPECT_TRUE(ShowsSlot(*surface, qx, qy, ui::kInset));
                // Above the initials, inside the 64-point disc.
                EXPECT_TRUE(ShowsSlot(*surface, tile.left + tile.Width() / 2, tile.top + (tile.Height() - 26) / 2 - 24,
                                      ui::kAccentSoft))
                    << "the initials disc";
            }
            // The name pill's left end, clear of its dot: dark only over a picture.
            const double pillY = tile.bottom - 16;
            // Without a picture the expected colour is the card's own, so a dark pill drawn there
            // would fail the test.
            EXPECT_TRUE(framed ? Shows(*surface, tile.left + 9, pillY, ColourOf(kVideoPill))
                               : ShowsSlot(*surface, tile.left + 9, pillY, ui::kInset));
        }
    }
}

TEST_F(StageRenderTest, ATileWithoutPictureSaysWhy) {
    state_.SetKind(call::ConversationKind::Meeting);
    Parties(1);
    View(1200, 800);
    // The rows tell the three reasons apart: the camera is off, it is on but withheld, or it is on
    // with no picture received yet.
    const struct {
        bool camera;
        bool withheld;
        const char* status;
    } cases[] = {{false, false, "Camera off"}, {true, true, "Not shown"}, {true, false, "Connecting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Both settings are written in every round, because the state is kept between rounds: the
        // last case needs the withholding of the second one lifted.
        state_.SetDeviceState(0, false, c.camera);
        state_.SetVideoWithheld(0, c.withheld);
        const ui::Rect tile = view_->Layout().tiles.at(0);
        const auto surface = Render();
        // A 64-point disc in the room above the pill, the status 6 points under it.
        const double ym = tile.top + (tile.Height() - 26) / 2;
        // The disc's radius of 32 plus the gap of 6 puts the status 38 below the centre. The
        // compared area leaves out 4 points at each side of the tile.
        EXPECT_TRUE(ShowsLine(*surface, {tile.left, ym + 38, tile.right, ym + 54}, c.status, ui::FontRole::Small,
                              ui::P()[ui::kTextMuted], 5, ui::P()[ui::kInset],
                              {tile.left + 4, ym + 38, tile.right - 4, ym + 54}));
    }
}

TEST_F(StageRenderTest, DirectCallHeaderAndVoiceView) {
    state_.SetKind(call::ConversationKind::DirectCall);
    Parties(2);
    View(900, 700).SetStartedMs(5'000);
    // 75 × 60 + 3 seconds after the start, plus 400 ms that the display must drop. The expected
    // 75:03 also shows that minutes run on past the hour.
    nowMs_ = 5'000 + (75 * 60 + 3) * 1000 + 400;
    microphoneOn_ = false;
    // Keeps the rings at fixed radii, so they can be compared with circles drawn at 100 and 76.
    reduceMotion_ = true;
    state_.SetDeviceState(1, true, false);
    // The level is stamped with the clock the view will read, so it is current when drawn; nowMs_
    // must therefore be set before this line.
    ASSERT_TRUE(state_.TrySubmitSpeechLevel(1, 0.9f, nowMs_));
    const RoomLayout layout = view_->Layout();
    const auto surface = Render();
    const ui::Palette& p = ui::P();
    EXPECT_TRUE(ShowsLine(*surface, {12, 8, 900 - 270, 30}, "Voice call", ui::FontRole::Heading, p[ui::kText], 0,
                          p[ui::kSurface]));
    // \xC2\xB7 is the middle dot in UTF-8. The header puts two spaces on either side of it, the
    // voice view below only one.
    EXPECT_TRUE(ShowsLine(*surface, {12, 34, 900 - 270, 54}, "Connected  \xC2\xB7  75:03", ui::FontRole::Small,
                          p[ui::kTextMuted], 0, p[ui::kSurface]));
    EXPECT_TRUE(ShowsSlot(*surface, layout.callPeopleButton.left + 4, MiddleY(layout.callPeopleButton), ui::kSurface));
    // The other party, speaking: rings in the accent line at their resting radii (reduced motion), its disc inside.
    const double xm = MiddleX(layout.stage);
    const double ym = MiddleY(layout.stage) - 24;
    // Compares a square of 6 × 6 points around the ring's rightmost point: for radius 100, from 97
    // to 103 right of the centre. A ring of another size or colour differs there.
    const auto ring = [&](const OffscreenSurface& drawn, double radius, std::size_t slot) {
        return Matches(drawn, {xm + radius - 3, ym - 3, xm + radius + 3, ym + 3}, p[ui::kSurface],
                       [&] { StrokeCircle(xm, ym, radius, p[slot]); });
    };
    EXPECT_TRUE(ring(*surface, 100, ui::kAccentLine));
    EXPECT_TRUE(ring(*surface, 76, ui::kAccentLine));
    // 50 points from the centre lies within the inner ring of 76, on the filled disc.
    EXPECT_TRUE(ShowsSlot(*surface, xm + 50, ym, ui::kAccentSoft));
    EXPECT_TRUE(ShowsLine(*surface, {layout.stage.left, ym + 108, layout.stage.right, ym + 140}, "Tomas Reyes",
                          ui::FontRole::Heading, p[ui::kText], 5, p[ui::kSurface]));
    EXPECT_TRUE(ShowsLine(*surface, {layout.stage.left, ym + 146, layout.stage.right, ym + 170},
                          "Connected \xC2\xB7 speaking", ui::FontRole::Small, p[ui::kTextMuted], 5, p[ui::kSurface]));
    EXPECT_TRUE(ShowsLine(*surface, {layout.stage.left, layout.stage.bottom - 40, layout.stage.right, layout.stage.bottom - 16},
                          "You \xC2\xB7 microphone muted", ui::FontRole::Small, p[ui::kTextMuted], 5, p[ui::kSurface]));

    // Muted here, the voice counts as silent; with motion the rings would grow, and they stay.
    voices_.SetStreamMuted(0, 1, true);
    // The clock and the submitted level of 0.9 are unchanged, so the mute is what makes the voice
    // silent. Had it still counted, motion would move the rings off their resting radii.
    reduceMotion_ = false;
    const auto muted = Render();
    EXPECT_TRUE(ring(*muted, 100, ui::kDivider));
    EXPECT_TRUE(ShowsLine(*muted, {layout.stage.left, ym + 146, layout.stage.right, ym + 170},
                          "Connected \xC2\xB7 listening", ui::FontRole::Small, p[ui::kTextMuted], 5, p[ui::kSurface]));
}

TEST_F(StageRenderTest, DirectVideoCallShowsBothTilesAndTheRemoteLine) {
    state_.SetKind(call::ConversationKind::DirectCall);
    Parties(2);
    // The other party's camera and picture turn the call into tiles; the local party has neither,
    // so its tile stays a card.
    state_.SetDeviceState(1, true, true);
    GiveFrame(1);
    state_.SetRemoteActive(true);
    View(900, 700);
    const RoomLayout layout = view_->Layout();
    const auto surface = Render();
    const ui::Palette& p = ui::P();
    EXPECT_TRUE(ShowsLine(*surface, {12, 8, 900 - 270, 30}, "In a call", ui::FontRole::Heading, p[ui::kText], 0,
                          p[ui::kSurface]));
    // This third header line runs across to 888, while the two above it end at 630.
    EXPECT_TRUE(ShowsLine(*surface, {12, 60, 900 - 12, 82}, "Remote access active \xC2\xB7 screen sharing paused",
                          ui::FontRole::Small, p[ui::kAccent], 0, p[ui::kSurface]));
    ASSERT_EQ(layout.tiles.size(), 2u);
    const ui::Rect& remote = layout.tiles[1];
    EXPECT_TRUE(Shows(*surface, remote.left + remote.Width() / 4, remote.top + remote.Height() / 4, kRed));
    EXPECT_TRUE(ShowsSlot(*surface, layout.tiles[0].left + 20, layout.tiles[0].top + 20, ui::kInset));
}

TEST_F(StageRenderTest, AMembersPresentationShowsTheScreenAndWhoPresents) {
    state_.SetKind(call::ConversationKind::Meeting);
    // The local user is party 1 and the presenter party 2, so the room is seen by somebody who
    // only watches.
    Parties(3, 1);
    state_.SetPresenter(2);
    const std::vector<std::uint8_t> screen = QuadrantPicture(160, 90);
    ASSERT_TRUE(state_.SubmitShareFrame(160, 90, screen.data(), screen.size()));
    View(1200, 800);
    const RoomLayout layout = view_->Layout();
    const auto surface = Render();
    const ui::Rect& shown = layout.presentation;
    // Two probes in opposite quadrants, white at the lower right and red at the upper left, show
    // that the screen is drawn the right way round.
    EXPECT_TRUE(Shows(*surface, MiddleX(shown) + 100, shown.bottom - 40, kWhite));
    EXPECT_TRUE(Shows(*surface, MiddleX(shown) - 100, MiddleY(shown) - 40, kRed));
    // The badge over the screen's top left.
    EXPECT_TRUE(Shows(*surface, shown.left + 12, shown.top + 19, ColourOf(kVideoPill)));
    const std::string badge = "Ivo Marsh is presenting";
    // The width is measured because it depends on the font; the comparison then ends where the
    // text does.
    const double badgeWidth = ui::MeasureTextWidth(badge, ui::FontRole::Small);
    EXPECT_TRUE(ShowsLine(*surface, {shown.left + 18, shown.top + 8, shown.left + 18 + badgeWidth, shown.top + 30}, badge,
                          ui::FontRole::Small, kVideoPillText, 0, kVideoPill,
                          {shown.left + 18, shown.top + 10, shown.left + 18 + badgeWidth, shown.top + 28}));
    // The strip keeps a tile per party.
    ASSERT_EQ(layout.tiles.size(), 3u);
    // The first tile must begin no higher than the strip, so it is not laid out over the
    // presentation.
    EXPECT_GE(layout.tiles[0].top, layout.filmstrip.top);

    // The presenter keeps the seat and only the picture goes, which is the state between starting
    // to present and the first frame.
    state_.ClearShareFrame();
    const auto starting = Render();
    // Only a band of 30 points around the middle is compared, well away from the badge in the
    // corner.
    EXPECT_TRUE(ShowsLine(*starting, shown, "Presentation is starting", ui::FontRole::Body, ui::P()[ui::kTextMuted], 5,
                          kBlack, {shown.left + 100, MiddleY(shown) - 15, shown.right - 100, MiddleY(shown) + 15}));
}

TEST_F(StageRenderTest, TheHostPresentingSeesWhoWatches) {
    state_.SetKind(call::ConversationKind::Meeting);
    state_.SetPresenter(0);
    // Guests are the parties without the host: one party means nobody is watching, two give the
    // singular line and three the plural.
    const struct {
        std::size_t parties;
        const char* title;
        const char* line;
    } cases[] = {
        {1, "Ready to present", "Nothing is sent until someone joins with your code."},
        {2, "You are presenting your screen", "1 guest is watching this screen."},
        {3, "You are presenting your screen", "2 guests are watching this screen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parties);
        // Clearing also means the presenter has to be set again in every round, here before the
        // parties are added.
        state_.Clear();
        state_.SetPresenter(0);
        Parties(c.parties);
        View(1200, 800).SetHostSide(true);
        const ui::Rect shown = view_->Layout().presentation;
        const auto surface = Render();
        const ui::Palette& p = ui::P();
        const double ym = MiddleY(shown);
        // Title and line sit around the middle of the card: the title from 46 to 18 above it, then
        // a gap of 4, then the line from 14 above to 6 below.
        EXPECT_TRUE(ShowsLine(*surface, {shown.left + 24, ym - 46, shown.right - 24, ym - 18}, c.title,
                              ui::FontRole::Heading, p[ui::kText], 5, p[ui::kAccentSoft]));
        EXPECT_TRUE(ShowsLine(*surface, {shown.left + 24, ym - 14, shown.right - 24, ym + 6}, c.line, ui::FontRole::Body,
                              p[ui::kTextDim], 5, p[ui::kAccentSoft]));
    }
    // A member sees the card the host's screen goes over.
    View(1200, 800).SetHostSide(false);
    const ui::Rect shown = view_->Layout().presentation;
    const auto member = Render();
    EXPECT_TRUE(ShowsLine(*member, shown, "The host is presenting", ui::FontRole::Body, ui::P()[ui::kTextMuted], 5,
                          kBlack, {shown.left + 100, MiddleY(shown) - 15, shown.right - 100, MiddleY(shown) + 15}));
}

}  // namespace
}  // namespace vorlyn::meetingroom::test
