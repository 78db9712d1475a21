#pragma once

// A meeting or call room as an installation's dashboard shows it on its test screen: where the root view puts the
// room and where the room's layout puts its controls, tiles and presentation for what the room holds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/meetingroom/room_layout.h"
#include "tests/e2e/dashboard_window.h"

struct _XDisplay;

namespace vorlyn::test {

// Pixels of an X screen.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ShownRoom {
    const DashboardWindow* dashboard = nullptr;
    ui::Rect frame;  // root-view points
    meetingroom::RoomLayout layout;

    ScreenRect OnScreen(const ui::Rect& rect) const;
    // A left click at the centre of `rect`, a rectangle of the room's layout.
    void Click(_XDisplay* x11, const ui::Rect& rect) const;
};

// The participants as a room lists them: the host first, then the members in the order they joined.
std::vector<call::ParticipantInfo> Participants(std::size_t count, std::uint16_t self);

// The room at `frame` (root-view points) of `dashboard`, laid out for `inputs`.
ShownRoom RoomIn(const DashboardWindow& dashboard, const ui::Rect& frame, const meetingroom::RoomInputs& inputs);

// Where a member's room lies: its session's tab right of the navigation column, below the tab strip.
ui::Rect MemberRoomFrame(const DashboardWindow& dashboard);

}  // namespace vorlyn::test
