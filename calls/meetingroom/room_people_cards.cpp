/*
 * Paints one card per person control inside the clipped rail, taking positions from the layout,
 * names and states from the participant list, and local mute and volume from the audio player. An
 * empty rect means that the person has no such control, so the layout alone decides who gets a
 * mute button, slider, menu or share request. Nothing is changed here, neither the model nor the
 * player.
 */
#include "calls/meetingroom/room_people_cards.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "calls/meetingroom/meeting_room_view.h"
#include "calls/meetingroom/room_drawing.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::meetingroom {

namespace {

// The slider's full width stands for 200 percent, so normal volume sits in the middle of the
// track.
constexpr double kMaxVolumePercent = 200;

// "Mic on · Camera off · muted for you" and the like.
std::string StatusLine(const call::ParticipantInfo& person, bool presenting, bool muted) {
    std::string line = presenting ? "Presenting \xC2\xB7 " : "";
    line += person.mic ? "Mic on" : "Mic off";
    line += person.camera ? " \xC2\xB7 Camera on" : " \xC2\xB7 Camera off";
    if (muted) line += " \xC2\xB7 muted for you";
    // Id 0, which the cards tag as the host, never gets the chat note, whatever its chatAllowed
    // says.
    if (person.id != 0 && !person.chatAllowed) line += " \xC2\xB7 chat off";
    return line;
}

}  // namespace

void DrawPeopleCards(const RoomLayout& layout, const std::vector<call::ParticipantInfo>& people,
                     const PeopleCardsContext& context) {
    platform::ui::DrawingContext* drawing = platform::ui::CurrentDrawingContext();
    const ui::Rect& rail = layout.rail;
    // Starts below the title that DrawRailFrame puts at rail.top + 10 to + 38, so scrolled cards
    // are cut off under it instead of running over it. A rail 56 points high or less leaves no
    // room and nothing is painted.
    const ui::Rect visible{rail.left, rail.top + 48, rail.right, rail.bottom - 8};
    if (drawing == nullptr || IsEmpty(visible)) return;
    const ui::Palette& p = ui::P();
    platform::ui::ScopedGraphicsState clip(*drawing);
    drawing->ClipToRect({visible.left, visible.top, visible.Width(), visible.Height()});

    for (const PersonControl& control : layout.personControls) {
        const call::ParticipantInfo* person = FindParticipant(people, control.id);
        if (person == nullptr) continue;
        const ui::Rect& row = control.row;
        // Skips cards wholly outside the visible part; one that is partly visible is drawn whole
        // and trimmed by the clip.
        if (row.bottom < visible.top || row.top > visible.bottom) continue;
        const bool request = !IsEmpty(control.allowButton);
        const bool muted = !control.isSelf && context.voices.IsStreamMuted(context.conversationId, control.id);
        ui::FrameRoundRectAA(row, 12, p[ui::kInset], p[request ? ui::kAccentLine : ui::kBorder]);

        const ui::Rect avatar{row.left + 12, row.top + 14, row.left + 48, row.top + 50};
        DrawInitialsDisc(avatar, InitialsOf(person->name), ui::FontRole::Strong, p[ui::kText]);
        // Someone muted for you gets the idle dot even while their status line says the mic is on.
        const bool live = person->mic && !muted;
        ui::DrawGlowDot(avatar.right - 4, avatar.bottom - 4, 4, p[live ? ui::kSuccess : ui::kIdle], live);

        const double x = avatar.right + 12;
        // An empty mute button has no usable left edge, so without one the text may run to 8
        // points before the row's end.
        const double right = (IsEmpty(control.muteButton) ? row.right : control.muteButton.left) - 8;
        // Self is tested before the host id, so a host sees "You" on their own card; the pill's
        // colours go by id alone and stay the host's.
        const char* tag = control.isSelf ? "You" : control.id == 0 ? "Host" : nullptr;
        const std::string name = NameOf(person->name);
        if (tag == nullptr) {
            ui::DrawLine({x, row.top + 13, right, row.top + 33}, name, ui::FontRole::Strong, p[ui::kText], kLeft);
        } else {
            const double tagWidth = ui::MeasureTextWidth(tag, ui::FontRole::Small) + 14;
            const double space = std::max(right - x - tagWidth - 6, 0.0);
            ui::DrawLine({x, row.top + 13, x + space, row.top + 33}, name, ui::FontRole::Strong, p[ui::kText], kLeft);
            // The tag follows the name but never passes the space left for it. With x 60, right
            // 200 and a tag 40 wide, space is 94: a name 50 wide puts the tag at 116, one 150 wide
            // at 160, ending exactly at 200.
            const double tagLeft = x + std::min(ui::MeasureTextWidth(name, ui::FontRole::Strong), space) + 6;
            // On a very narrow row space is clamped to 0 and the tag may still not fit; it is then
            // left out rather than drawn under the buttons.
            if (tagLeft + tagWidth <= right) {
                const ui::Rect pill{tagLeft, row.top + 15, tagLeft + tagWidth, row.top + 31};
                const bool host = control.id == 0;
                ui::FrameRoundRectAA(pill, 8, p[host ? ui::kAccentSoft : ui::kSurface],
                                     p[host ? ui::kAccentLine : ui::kBorder]);
                ui::DrawLine(pill, tag, ui::FontRole::Small, p[host ? ui::kAccent : ui::kTextDim], kCentred);
            }
        }
        const ui::Rect status{x, row.top + 33, right, row.top + 51};
        if (control.isSelf && person->shareRequested) {
            ui::DrawLine(status, "Waiting for the host to allow sharing", ui::FontRole::Small, p[ui::kAccent], kLeft);
        } else {
            ui::DrawLine(status, StatusLine(*person, context.presenter == control.id, muted), ui::FontRole::Small,
                         p[ui::kTextMuted], kLeft);
        }

        if (!IsEmpty(control.muteButton)) DrawMuteButton(control.muteButton, muted);
        if (!IsEmpty(control.menuButton)) {
            ui::DrawStyledButton(control.menuButton, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", ui::ButtonStyle::Secondary,
                                 false, true, true);
        }

        const ui::Rect& slider = control.volumeSlider;
        if (!IsEmpty(slider)) {
            ui::DrawLine({row.left + 12, slider.top - 2, slider.left - 6, slider.bottom + 2}, "Volume", ui::FontRole::Small,
                         p[ui::kTextMuted], kLeft);
            const double volume = context.voices.StreamVolume(context.conversationId, control.id);
            // Rounds half up, so a volume of 0.125 reads 13%.
            const int percent = static_cast<int>(std::floor(volume * 100 + 0.5));
            const double mid = MiddleY(slider);
            // The clamp holds the knob on the track, while the figure beside it shows the
            // unclamped percent. On a track 100 wide starting at 80, 150 percent puts the knob at
            // 80 + 100 * 150 / 200 = 155.
            const double fx =
                slider.left + slider.Width() * std::clamp(static_cast<double>(percent), 0.0, kMaxVolumePercent) /
                                  kMaxVolumePercent;
            // Muting greys the level but keeps its position, so the volume that will apply after
            // unmuting stays readable.
            const ui::PackedColor level = p[muted ? ui::kIdle : ui::kAccent];
            ui::FillRoundRectAA({slider.left, mid - 2, slider.right, mid + 2}, 2, p[ui::kBorder]);
            ui::FillRoundRectAA({slider.left, mid - 2, fx, mid + 2}, 2, level);
            ui::FrameRoundRectAA({fx - 7, mid - 7, fx + 7, mid + 7}, 7, p[ui::kText], level);
            ui::DrawLine({slider.right + 8, slider.top - 2, row.right - 12, slider.bottom + 2},
                         std::to_string(percent) + "%", ui::FontRole::Small, p[ui::kTextDim], ui::kTextRight);
        }

        if (request) {
            ui::FillHairline(row.left + 12, row.right - 12, control.allowButton.top - 8, p[ui::kBorder]);
            ui::DrawLine({row.left + 12, control.allowButton.top, control.denyButton.left - 8, control.allowButton.bottom},
                         "Wants to share their screen", ui::FontRole::Small, p[ui::kAccent], kLeft);
            ui::DrawStyledButton(control.denyButton, "Deny", ui::ButtonStyle::Secondary, false, true, true);
            ui::DrawStyledButton(control.allowButton, "Allow", ui::ButtonStyle::Primary, false, true, true);
        }
    }
}

}  // namespace vorlyn::meetingroom
