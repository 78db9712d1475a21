/*
 * Draws a participant's tile and the presentation card of a meeting room. Each drawing first asks
 * the shared state for a picture; the callback paints it and sets a flag, and that flag decides
 * whether initials or a waiting text fill the space and which colours the label gets. Labels are
 * drawn last, so they lie over the picture. Participant id 0 stands for the host throughout.
 */
#include <algorithm>
#include <string>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_drawing.h"

namespace vorlyn::meetingroom {

namespace {

constexpr double kPillHeight = 20;
// Measured up from the tile's bottom edge: with a pill 20 high, 6 remain free below it.
constexpr double kPillRise = 26;
constexpr double kLargestDisc = 64;
constexpr double kSmallestDisc = 24;

// Where a picture goes and whether one came: the model hands it over under its lock, so it is drawn right there.
struct PictureTarget {
    ui::Rect rect;
    bool drawn = false;
};

// The flag is the caller's only sign that a picture came, since the callback does not run its code
// when there is no frame to hand over.
void DrawPictureInto(PictureTarget& target, int width, int height, const std::uint8_t* pixels) {
    DrawBgraInRect(pixels, width, height, target.rect);
    target.drawn = true;
}

// The own tile says "(you)" even when the viewer is the host, because isSelf is tested before the
// id.
std::string TileLabel(const call::ParticipantInfo& person) {
    std::string label = NameOf(person.name);
    if (person.isSelf) {
        label += " (you)";
    } else if (person.id == 0) {
        label += " \xC2\xB7 Host";
    }
    return label;
}

std::string GuestsLine(std::size_t guests) {
    if (guests == 0) return "Nothing is sent until someone joins with your code.";
    if (guests == 1) return "1 guest is watching this screen.";
    return std::to_string(guests) + " guests are watching this screen.";
}

}  // namespace

// The layout works down from the space above the label pill. A tile 300 wide and 200 high has 174
// there; half of that is 87, capped to a disc of 64 centred at 87, so the status line runs from
// 125 to 141 and fits.
void MeetingRoomView::DrawTile(const ui::Rect& tile, const call::ParticipantInfo& person) {
    const ui::Palette& p = ui::P();
    ui::FrameRoundRectAA(tile, 8, p[ui::kInset], p[ui::kBorder]);
    PictureTarget picture{Inset(tile, 1)};
    // The lambda captures a local by reference, so it must have finished by the time WithFrame
    // returns.
    State().WithFrame(person.id, [&picture](int width, int height, const std::uint8_t* pixels) {
        DrawPictureInto(picture, width, height, pixels);
    });

    const double pillTop = tile.bottom - kPillRise;
    if (!picture.drawn) {
        const double room = pillTop - tile.top;
        const double disc = std::min(std::min(room, tile.Width()) / 2, kLargestDisc);
        const double ym = tile.top + room / 2;
        const double xm = MiddleX(tile);
        // Below 24 the initials would be unreadable, so a small tile shows neither disc nor
        // status, just its frame and label.
        if (disc >= kSmallestDisc) {
            DrawInitialsDisc({xm - disc / 2, ym - disc / 2, xm + disc / 2, ym + disc / 2}, InitialsOf(person.name),
                             ui::FontRole::Heading, p[ui::kText]);
            const double statusTop = ym + disc / 2 + 6;
            // A disc at half the height needs 88 of space above the pill for the status to fit.
            // With 48, the disc is 24 and the status would end at 58, so it is left out.
            if (statusTop + 16 <= pillTop) {
                // A camera that is off takes precedence over a withheld picture; "Connecting"
                // remains for a camera that is on and not withheld but has no frame yet.
                const char* status = !person.camera ? "Camera off" : person.videoWithheld ? "Not shown" : "Connecting";
                ui::DrawLine({tile.left, statusTop, tile.right, statusTop + 16}, status, ui::FontRole::Small,
                             p[ui::kTextMuted], kCentred);
            }
        }
    }

    const std::string label = TileLabel(person);
    // The 30 is the text's inset, 22 on the left for the dot and 8 on the right. The cap leaves 6
    // free on either side of the tile.
    const double width = std::min(ui::MeasureTextWidth(label, ui::FontRole::Small) + 30, tile.Width() - 12);
    if (width <= 18) return;
    const ui::Rect pill{tile.left + 6, pillTop, tile.left + 6 + width, pillTop + kPillHeight};
    if (picture.drawn) {
        ui::FrameRoundRectAA(pill, 10, kVideoPill, kVideoPill);
    } else {
        ui::FrameRoundRectAA(pill, 10, p[ui::kInset], p[ui::kBorder]);
    }
    ui::DrawGlowDot(pill.left + 12, MiddleY(pill), 4, p[person.mic ? ui::kSuccess : ui::kIdle], person.mic);
    ui::DrawLine({pill.left + 22, pill.top, pill.right - 8, pill.bottom}, label, ui::FontRole::Small,
                 picture.drawn ? kVideoPillText : p[ui::kTextDim], kLeft);
}

void MeetingRoomView::DrawPresentation(const ui::Rect& rect, const std::vector<call::ParticipantInfo>& people) {
    if (IsEmpty(rect)) return;
    const ui::Palette& p = ui::P();
    const std::uint16_t presenter = State().Presenter();
    if (presenter == 0 && hostSide_) {
        // The host's own screen goes out from here; this card only says to whom.
        ui::FrameRoundRectAA(rect, 10, p[ui::kAccentSoft], p[ui::kAccentLine]);
        // The host is in the list with id 0 and must not be counted as a guest.
        const std::size_t guests =
            std::ranges::count_if(people, [](const call::ParticipantInfo& person) { return person.id != 0; });
        const double ym = MiddleY(rect);
        ui::DrawLine({rect.left + 24, ym - 46, rect.right - 24, ym - 18},
                     guests > 0 ? "You are presenting your screen" : "Ready to present", ui::FontRole::Heading,
                     p[ui::kText], kCentred);
        ui::DrawLine({rect.left + 24, ym - 14, rect.right - 24, ym + 6}, GuestsLine(guests), ui::FontRole::Body,
                     p[ui::kTextDim], kCentred);
        return;
    }

    ui::FrameRoundRectAA(rect, 8, kBlack, p[ui::kBorder]);
    if (presenter == 0) {
        // The root view lays the host's screen over this card.
        ui::DrawLine(rect, "The host is presenting", ui::FontRole::Body, p[ui::kTextMuted], kCentred);
    } else {
        PictureTarget picture{Inset(rect, 1)};
        State().WithShareFrame([&picture](int width, int height, const std::uint8_t* pixels) {
            DrawPictureInto(picture, width, height, pixels);
        });
        if (!picture.drawn) {
            ui::DrawLine(rect, "Presentation is starting", ui::FontRole::Body, p[ui::kTextMuted], kCentred);
        }
    }

    // A presenter who is not in the list, for example one who has just left, gets no badge, while
    // the card itself stays.
    const call::ParticipantInfo* presenting = FindParticipant(people, presenter);
    if (presenting == nullptr) return;
    const std::string badge = NameOf(presenting->name) + " is presenting";
    // The 20 is 10 of padding on each side of the text, and the cap keeps 8 free at both edges of
    // the card.
    const double width = std::min(ui::MeasureTextWidth(badge, ui::FontRole::Small) + 20, rect.Width() - 16);
    const ui::Rect pill{rect.left + 8, rect.top + 8, rect.left + 8 + width, rect.top + 30};
    ui::FillRoundRectAA(pill, 11, kVideoPill);
    ui::DrawLine({pill.left + 10, pill.top, pill.right - 10, pill.bottom}, badge, ui::FontRole::Small, kVideoPillText,
                 kLeft);
}

}  // namespace vorlyn::meetingroom
