/*
 * Paints the navigation column from top to bottom: background, pane rows, then device ID, access
 * code and status footer. Positions come from the layout, and ComputeMenuRows works out the rows
 * from that same layout, so it must be filled in beforehand. The background goes first because the
 * rest is drawn over it. Nothing is remembered between calls; selection, hover and count are
 * handed in each time.
 */
#include "app/ui/menu_column.h"

#include <algorithm>
#include <string>

#include "app/prompt/group_id.h"
#include "app/ui/menu_rows.h"
#include "app/ui/text.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::ui {

namespace {

constexpr PackedColor kIdYellow = 0x30C4F4;
constexpr PackedColor kBadgeGreen = 0x396F4D;

void DrawHistoryBadge(const Rect& row, bool selected, int count) {
    const std::string text = std::to_string(count);
    const double width = MeasureTextWidth(text, FontRole::Small);
    // A short number keeps the badge at 20 points: a text 7 wide gives max(17, 20) = 20, one 14
    // wide gives 24. The badge is 18 high, so the radius of 9 makes its ends half circles.
    const double badgeWidth = std::max(width + 10, 20.0);
    const double middle = (row.top + row.bottom) / 2;
    const Rect badge{row.right - 8 - badgeWidth, middle - 9, row.right - 8, middle + 9};
    FillRoundRectAA(badge, 9, selected ? P()[kAccent] : kBadgeGreen);
    DrawLine(badge, text, FontRole::Small, P()[selected ? kOnAccent : kTextDim], kTextCenter | kTextVCenter);
}

void DrawRow(const MenuRow& row, Pane selected, Pane hot, int historyCount) {
    const Rect& r = row.rect;
    if (row.section != nullptr) {
        // The caption sits in the strip above the row, from 20 to 4 points over it;
        // ComputeMenuRows leaves at least 22 points there, so the row before isn't touched.
        DrawTrackedText({r.left + 12, r.top - 20, r.right, r.top - 4}, row.section, FontRole::Caption, P()[kTextDim],
                        0.6, kTextBottom);
    }
    const bool isSelected = row.pane == selected;
    const bool isHot = !isSelected && row.pane == hot;
    if (isSelected) {
        FillRoundRectAA(r, 8, P()[kSurface]);
        FillRoundRectAA({r.left + 1.5, r.top + 4, r.left + 5, r.bottom - 4}, 1.5, P()[kAccent]);
    } else if (isHot) {
        FillRoundRectAA(r, 8, P()[kHover]);
    }
    const PackedColor ink = P()[isSelected || isHot ? kText : kTextDim];
    DrawSymbol(PaneSymbol(row.pane), {r.left + 12, r.top, r.left + 32, r.bottom}, ink, 14);
    DrawLine({r.left + 38, r.top, r.right - 10, r.bottom}, row.title, FontRole::Body, ink, kTextVCenter);
    if (row.pane == Pane::History) DrawHistoryBadge(r, isSelected, historyCount);
}

}  // namespace

std::string_view PaneSymbol(Pane pane) {
    switch (pane) {
        case Pane::Remote: return "rectangle.grid.2x2";
        case Pane::History: return "clock.arrow.circlepath";
        case Pane::Activity: return "bolt.fill";
        case Pane::Settings: return "slider.horizontal.3";
        case Pane::Meetings: return "person.2";
        case Pane::Devices: return "display";
        case Pane::Permissions: return "hand.raised.fill";
        case Pane::Calls: return "phone";
        case Pane::Company: return "person.2";
    }
    // An empty name makes DrawSymbol draw nothing, so a value outside the cases gets a row with no
    // icon.
    return {};
}

std::string GroupAccessCode(std::string_view code) {
    // The length is in bytes and the characters aren't checked, so any six-byte code is split.
    if (code.size() != 6) return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

void DrawMenuColumn(const DashboardLayout& layout, Pane selected, Pane hot, int historyCount, bool online,
                    std::string_view deviceId, std::string_view accessCode) {
    const Rect& m = layout.menuColumn;
    FillSolid(m, P()[kInset]);
    FillSolid({m.right - 1, m.top, m.right, m.bottom}, P()[kDivider]);
    for (const MenuRow& row : ComputeMenuRows(layout)) DrawRow(row, selected, hot, historyCount);
    FillSolid({m.left + 12, layout.menuRowsBottom, m.right - 12, layout.menuRowsBottom + 1}, P()[kDivider]);

    DrawTrackedText(layout.idLabel, "YOUR ID", FontRole::Caption, P()[kTextDim], 0.6, kTextVCenter);
    // Only the ID has a placeholder; an empty access code passes through GroupAccessCode as empty
    // text.
    const std::string id = deviceId.empty() ? std::string("---------") : GroupId(std::string(deviceId));
    DrawLine(layout.idValue, id, FontRole::Display, kIdYellow, kTextVCenter);
    DrawTrackedText(layout.accessCodeLabel, "ACCESS CODE", FontRole::Caption, P()[kTextDim], 0.6, kTextVCenter);
    DrawLine(layout.accessCodeValue, GroupAccessCode(accessCode), FontRole::Display, P()[kAccent], kTextVCenter);

    // The footer is measured from the column's bottom edge, so it keeps its place there whatever
    // the height.
    FillSolid({m.left + 12, m.bottom - 56, m.right - 12, m.bottom - 55}, P()[kDivider]);
    DrawLine({m.left + 18, m.bottom - 45, m.right - 10, m.bottom - 30}, "This machine", FontRole::Small, P()[kTextDim],
             kTextVCenter);
    DrawGlowDot(m.left + 21, m.bottom - 20, 3, P()[online ? kSuccess : kIdle], online);
    DrawLine({m.left + 32, m.bottom - 30, m.right - 10, m.bottom - 10}, online ? "Ready to accept" : "Offline",
             FontRole::Body, P()[kTextDim], kTextVCenter);
}

}  // namespace vorlyn::ui
