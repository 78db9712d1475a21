/*
 * Turns room layout rectangles into X screen pixels for clicking, by adding the room's frame, the
 * dashboard's top offset and the window's position.
 */
#include "tests/e2e/shown_room.h"

#include "app/ui/tab_strip_layout.h"
#include "tests/e2e/window_driver.h"

namespace vorlyn::test {

ScreenRect ShownRoom::OnScreen(const ui::Rect& rect) const {
    // Frame and rectangle are added before the cut to whole pixels: 10.5 and 20.5 give 31, not 30.
    return {dashboard->window.x + static_cast<int>(frame.left + rect.left),
            dashboard->window.y + dashboard->top + static_cast<int>(frame.top + rect.top),
            static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

void ShownRoom::Click(_XDisplay* x11, const ui::Rect& rect) const {
    const ScreenRect place = OnScreen(rect);
    test::Click(x11, place.x + place.width / 2, place.y + place.height / 2);
}

// Ids count up from 0, so a `self` of `count` or more marks nobody.
std::vector<call::ParticipantInfo> Participants(std::size_t count, std::uint16_t self) {
    std::vector<call::ParticipantInfo> people;
    for (std::uint16_t id = 0; id < count; ++id) {
        call::ParticipantInfo person;
        person.id = id;
        person.isSelf = id == self;
        people.push_back(person);
    }
    return people;
}

// The room keeps a pointer to `dashboard`, which must outlive it.
ShownRoom RoomIn(const DashboardWindow& dashboard, const ui::Rect& frame, const meetingroom::RoomInputs& inputs) {
    return {&dashboard, frame, meetingroom::ComputeRoomLayout({0, 0, frame.Width(), frame.Height()}, inputs)};
}

ui::Rect MemberRoomFrame(const DashboardWindow& dashboard) {
    // The height leaves out `top` because OnScreen adds it back.
    return {dashboard.layout.content.left, ui::TabStripHeight(), static_cast<double>(dashboard.window.width),
            static_cast<double>(dashboard.window.height - dashboard.top)};
}

}  // namespace vorlyn::test
