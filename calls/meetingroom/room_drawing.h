#pragma once

// What the room's drawing files share: the two colours that are not the palette's, text flags and small helpers.

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/form_buttons.h"
#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "calls/state/call_state.h"

namespace vorlyn::meetingroom {

// Pills laid over video, and their text (#121418 and #F0F2F5).
inline constexpr ui::PackedColor kVideoPill = 0x181412;
inline constexpr ui::PackedColor kVideoPillText = 0xF5F2F0;
inline constexpr ui::PackedColor kBlack = 0x000000;

inline constexpr std::uint32_t kLeft = 0;
inline constexpr std::uint32_t kCentred = ui::kTextCenter | ui::kTextVCenter;

inline ui::Rect Inset(const ui::Rect& rect, double by) {
    return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

inline double MiddleX(const ui::Rect& rect) { return (rect.left + rect.right) / 2; }
inline double MiddleY(const ui::Rect& rect) { return (rect.top + rect.bottom) / 2; }

// The participant with the id in the list, or null.
inline const call::ParticipantInfo* FindParticipant(const std::vector<call::ParticipantInfo>& people,
                                                    std::uint16_t id) {
    for (const call::ParticipantInfo& person : people) {
        if (person.id == id) return &person;
    }
    return nullptr;
}

// A disc of the diameter of the square rect with a 1-point border and the text centred in it.
void DrawInitialsDisc(const ui::Rect& square, const std::string& initials, ui::FontRole role, ui::PackedColor ink);

// The small count badge over a bar button's top right corner.
void DrawCountBadge(const ui::Rect& button, const std::string& count, ui::PackedColor fill);

// "Unmute" in the danger style while the voice is muted here, else "Mute".
void DrawMuteButton(const ui::Rect& rect, bool muted);

// A 1-point circle outline around the centre.
void StrokeCircle(double x, double y, double radius, ui::PackedColor color);

}  // namespace vorlyn::meetingroom
