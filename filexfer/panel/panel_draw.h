#pragma once

// Painting of the file panel into the current drawing pass: the title bar, both panes, the key bar, the toast, the
// transfers list and the front prompt. Every button and clickable area painted is appended to the hit list with its
// action number, in painting order, so that a later one wins where two overlap.

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "app/ui/theme.h"
#include "filexfer/panel/panel_layout.h"
#include "filexfer/panel/panel_state.h"
#include "filexfer/transfer_queue.h"

namespace vorlyn::files {

struct PanelHit {
    ui::Rect rect;
    std::int32_t action = 0;
};

// What the painting needs besides the state.
struct PaintInput {
    std::int32_t hotAction = 0;  // buttons with this action draw hovered
    bool pauseScreen = false;    // the session's client pauses the screen while files move
    std::int32_t editMode = 0;   // 1: the path of `editPane` is being typed (its text is the field's, not painted)
    std::int32_t editPane = 0;
    double now = 0;  // steady-clock seconds, against the toast's end
};

// Paints the panel for `state` (null: the bare background) in the layout's bounds; keeps each pane's cursor row in
// view by moving the pane's `top`. `hits` is cleared first.
void PaintPanel(State* state, const LayoutRects& layout, const PaintInput& input, std::vector<PanelHit>& hits);

// The action of the last hit containing the point, 0 for none.
std::int32_t ActionAt(const std::vector<PanelHit>& hits, ui::Point point);

// Texts of the panel, UTF-8.
std::string TimeLeftText(std::uint64_t seconds);
// The first line of a transfer row: "Move: " for a move, the name, and "  (done/total files)" for several files.
std::string JobTitleText(const fx::JobView& job);
struct JobStatus {
    std::string text;
    ui::Slot colour = ui::kTextDim;
};
// The second line of a transfer row, by the job's state.
JobStatus JobStatusText(const fx::JobView& job);
// "N items" inside a folder, "N locations" at the roots list, then the selection's count and size and "refreshing…".
std::string PaneStatusText(const Pane& pane);
// "yyyy-MM-dd HH:mm" of a FILETIME in the local time zone.
std::string FormatDate(std::uint64_t fileTime);

}  // namespace vorlyn::files
