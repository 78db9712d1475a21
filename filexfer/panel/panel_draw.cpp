/*
 * Paints the whole panel from the state and a finished layout, and records where it can be
 * clicked. Each button drawn also appends its rect and action number to the hit list; ActionAt
 * later turns a point into that number, which RunAction carries out. A painter lives for one pass,
 * and the order within it matters: the title bar fixes the room for the legend, the key bar the
 * room for the toast, and the prompt comes last to lie on top. Painting also corrects each pane's
 * scroll position. The text functions at the end work without a painter.
 */
#include "filexfer/panel/panel_draw.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <cwctype>

#include "app/ui/text.h"
#include "filexfer/fx_format.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "filexfer/panel/panel_action_numbers.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/shapes.h"

namespace vorlyn::files {

namespace {

using ui::FontRole;
using ui::PackedColor;
using ui::Rect;

constexpr std::string_view kMiddleDot = "\xC2\xB7";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

PackedColor Pal(std::size_t slot) { return ui::P()[slot]; }

// Layout rects hold a position and a size, drawing rects hold four edges.
Rect ToRect(const ViewRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
double Right(const ViewRect& r) { return r.x + r.width; }
double Bottom(const ViewRect& r) { return r.y + r.height; }

std::string Utf8(std::wstring_view text) { return fx::ToUtf8(text); }

// Measures in the same font that Button draws with, so that the label fits its button.
double LabelWidth(std::string_view label) { return PanelButtonWidth(ui::MeasureTextWidth(label, FontRole::Small)); }

// Each 8-bit channel c becomes (3c + 255) / 4.
PackedColor Lightened(PackedColor color) {
    PackedColor out = 0;
    // Covers the three low bytes only; the top byte of the result stays 0.
    for (int shift = 0; shift < 24; shift += 8) {
        const PackedColor c = (color >> shift) & 0xFF;
        // Moves each channel a quarter of the way to white: 0 becomes 63, 100 becomes 138 and 255
        // stays 255.
        out |= ((3 * c + 255) / 4) << shift;
    }
    return out;
}

// Jobs in these states are not counted as active and get no pause or cancel button.
bool IsFinished(fx::JobState state) {
    return state == fx::JobState::kDone || state == fx::JobState::kSkipped || state == fx::JobState::kFailed ||
           state == fx::JobState::kCancelled;
}

// Makes the key under which a name is looked up in a pane's marks, so whatever fills the marks
// must lower names the same way.
std::wstring Lowered(std::wstring_view name) {
    std::wstring lowered(name);
    for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lowered;
}

// Holds references to the layout, the input and the hit list, so it must not outlive the call that
// made it.
class Painter {
public:
    Painter(const LayoutRects& layout, const PaintInput& input, std::vector<PanelHit>& hits)
        : l_(layout), in_(input), hits_(hits) {}

    void Paint(State* s) {
        const ViewRect& b = l_.bounds;
        ui::FillSolid(ToRect(b), Pal(ui::kSurface));
        ui::FillSolid({0, 0, 1, b.height}, Pal(ui::kBorder));
        // Without a state only the background is drawn, and the hit list stays empty.
        if (s == nullptr) return;
        TitleBar(*s);
        const ViewRect& panes = l_.panes[0].frame;
        ui::FillSolid({b.x + b.width / 2, panes.y, b.x + b.width / 2 + 1, Bottom(panes)}, Pal(ui::kDivider));
        for (int p = 0; p < 2; ++p) PaneView(*s, p);
        // The key bar tells where its last button ends, and the toast takes the space from there
        // to the right edge.
        const double keyBarRight = KeyBar(*s);
        // Must follow TitleBar, which sets `pauseLeft_`.
        if (s->compare) Legend();
        if (!s->toast.empty() && in_.now < s->toastUntil) {
            const ViewRect& k = l_.keyBar;
            ui::DrawLine({keyBarRight + 12, k.y, Right(b) - 10, k.y + 40}, Utf8(s->toast), FontRole::Small,
                         Pal(ui::kWarning), 0);
        }
        Transfers(*s);
        // Only the front prompt is shown; the next one appears when this one is gone. Painted
        // last, it covers the panel, and its buttons come last in the hit list, where ActionAt
        // looks first.
        if (!s->prompts.empty()) PromptBox(s->prompts.front());
    }

private:
    void Hit(const Rect& rect, std::int32_t action) { hits_.push_back({rect, action}); }

    // Draws one button and registers the same rect as its clickable area, so the two can't drift
    // apart. `primary` wins over `on`, and the pointer being over the button changes the colours
    // in each style.
    void Button(const Rect& r, std::string_view label, std::int32_t action, bool primary, bool on) {
        const bool hot = in_.hotAction == action;
        std::size_t text = ui::kText;
        if (primary) {
            ui::FillRoundRectAA(r, 6, Pal(hot ? ui::kAccentLine : ui::kAccent));
            text = ui::kOnAccent;
        } else if (on) {
            ui::FrameRoundRectAA(r, 6, Pal(hot ? ui::kHover : ui::kAccentSoft), Pal(ui::kAccentLine));
        } else {
            ui::FrameRoundRectAA(r, 6, Pal(hot ? ui::kHover : ui::kSurface), Pal(hot ? ui::kTextMuted : ui::kBorder));
            text = hot ? ui::kText : ui::kTextDim;
        }
        ui::DrawLine(r, label, FontRole::Small, Pal(text), ui::kTextCenter);
        Hit(r, action);
    }

    void TitleBar(const State& s) {
        const ViewRect& b = l_.bounds;
        ui::FillSolid(ToRect(l_.header), Pal(ui::kBg));
        ui::FillHairline(b.x, Right(b), b.y + 43, Pal(ui::kDivider));
        ui::DrawLine({b.x + 14, b.y, b.x + 120, b.y + 44}, "Files", FontRole::Heading, Pal(ui::kText), 0);
        // The buttons are laid out from the right edge inwards, so the labels' widths decide how
        // much room is left for the legend.
        double right = Right(b) - 10;
        Button({right - 32, b.y + 8, right, b.y + 36}, "\xE2\x9C\x95", action::kClose, false, false);
        right -= 32 + 6;
        // Returns the left edge of the button it has just drawn and leaves `right` 6 further left
        // for the next one. With `right` at 500 and a width of 80 it returns 420 and goes on from
        // 414.
        const auto next = [&](std::string_view label, std::int32_t action, bool on) {
            const double w = LabelWidth(label);
            Button({right - w, b.y + 8, right, b.y + 36}, label, action, false, on);
            right -= w + 6;
            return right + 6;
        };
        next("Refresh", action::kRefresh, false);
        next("Compare", action::kCompare, s.compare);
        // The tick makes this label wider when the pause is on, so the edge is taken anew on each
        // paint.
        pauseLeft_ = next(in_.pauseScreen ? "\xE2\x9C\x93 Pause screen" : "Pause screen", action::kPauseScreen, in_.pauseScreen);
    }

    // The marks' legend between "Files" and the title bar's buttons; items that do not fit are left out.
    void Legend() {
        const ViewRect& b = l_.bounds;
        struct Item {
            std::string_view label;
            std::size_t colour;
        };
        double lx = b.x + 80;
        for (const Item& item : {Item{"only here", ui::kSuccess}, Item{"newer", ui::kWarning}, Item{"same", ui::kTextMuted}}) {
            const double width = ui::MeasureTextWidth(item.label, FontRole::Small);
            // An item needs 14 free units before the leftmost button. With the panel at 0, a first
            // item 50 wide ends at 142, so that button must start at 156 or later. The first item
            // that doesn't fit ends the legend, even if a later one is shorter.
            if (lx + 12 + width > pauseLeft_ - 14) break;
            ui::FillRoundRectAA({lx, b.y + 18, lx + 8, b.y + 26}, 4, Pal(item.colour));
            ui::DrawLine({lx + 12, b.y, lx + 14 + width, b.y + 44}, item.label, FontRole::Small, Pal(ui::kTextDim), 0);
            lx += 12 + width + 14;
        }
    }

    // Returns the right end of the last button.
    double KeyBar(const State& s) {
        const ViewRect& b = l_.bounds;
        const ViewRect& k = l_.keyBar;
        ui::FillHairline(b.x, Right(b), k.y, Pal(ui::kDivider));
        struct Key {
            std::string_view label;
            std::int32_t action;
        };
        // The arrow points from the active pane to the other one, the side the copy goes to.
        const Key keys[] = {{s.activePane == 0 ? "F5  Copy \xE2\x86\x92" : "F5  \xE2\x86\x90 Copy", action::kCopy},
                            {"F6  Move", action::kMove},
                            {"F7  New folder", action::kNewFolder},
                            {"F8  Delete", action::kDelete},
                            {"F2  Rename", action::kRename},
                            {"Select different", action::kSelectDifferent}};
        double x = b.x + 10;
        double end = x;
        for (const Key& key : keys) {
            // Ending the loop here is right only while this key is the last in the list; a key
            // added after it would vanish too.
            if (key.action == action::kSelectDifferent && !s.compare) break;
            const double w = LabelWidth(key.label);
            Button({x, k.y + 6, x + w, k.y + 34}, key.label, key.action, key.action == action::kCopy, false);
            end = x + w;
            x = end + 6;
        }
        return end;
    }

    // Takes the state as non-const because it brings `top` back into range before the rows are
    // drawn.
    void PaneView(State& s, int p) {
        const PaneLayout& L = l_.panes[p];
        Pane& pane = s.panes[p];
        const bool active = s.activePane == p;
        DrawHeading(s, p);
        Button(ToRect(L.drivesButton), "Drives", p == 0 ? action::kLeftDrives : action::kRightDrives, false, false);

        // While this pane's path is being edited only the frame is drawn, so that no old text
        // shows behind the edit field.
        const bool editing = in_.editMode == 1 && in_.editPane == p;
        ui::FrameRoundRectAA(ToRect(L.path), 6, Pal(ui::kInset), Pal(active || editing ? ui::kAccentLine : ui::kBorder));
        if (!editing) {
            const Rect text{L.path.x + 10, L.path.y, Right(L.path) - 10, Bottom(L.path)};
            if (pane.path.empty()) {
                ui::DrawLine(text, "Drives and folders", FontRole::Body, Pal(ui::kTextDim), 0);
            } else {
                ui::DrawLine(text, Utf8(pane.path), FontRole::Body, Pal(ui::kText), 0);
            }
        }
        Columns(pane, p, L);

        const std::int32_t rows = pane.Rows();
        const std::int32_t visible = L.visibleRows;
        // Scrolls just far enough to show the cursor. A cursor above the window becomes its first
        // row; one below becomes its last: with 10 visible rows and the cursor on row 12, `top`
        // becomes 3.
        pane.top = std::min(pane.top, pane.cursor);
        if (pane.cursor >= pane.top + visible) pane.top = pane.cursor - visible + 1;
        // Pulls the window back when the list has become shorter. The inner max keeps the upper
        // bound from going below 0, which std::clamp does not allow.
        pane.top = std::clamp(pane.top, 0, std::max(rows - visible, 0));
        Rows(s, pane, active, L);

        const ViewRect& list = L.list;
        // The message appears only while there is nothing to show; a reload over existing entries
        // keeps them and is told in the status line instead.
        if (pane.entries.empty() && pane.loading) {
            ui::DrawLine({list.x, list.y + 8, Right(list), list.y + 32}, std::string("Loading") += kEllipsis,
                         FontRole::Body, Pal(ui::kTextMuted), ui::kTextCenter);
        } else if (pane.entries.empty() && !pane.error.empty()) {
            // An error is drawn only in an empty pane that is not loading, so it neither covers
            // entries nor shows during a new try.
            ui::DrawTrackedText({list.x + 8, list.y + 8, Right(list) - 8, list.y + 60}, Utf8(pane.error),
                                FontRole::Small, Pal(ui::kDanger), 0, ui::kTextCenter | ui::kTextWrap);
        }
        if (rows > visible) {
            const ViewRect& bar = L.scrollbar;
            ui::FillRoundRectAA(ToRect(bar), 3, Pal(ui::kInset));
            // The thumb has the visible share of the bar's length, but at least 24 so that it can
            // still be seen. For a bar of 300 with 10 of 40 rows visible it is 75.
            const double thumb = std::max(bar.height * visible / rows, 24.0);
            // The thumb travels over what it leaves free of the bar. In the same example, `top` at
            // 15 of at most 30 puts it halfway along the free 225, at 112.5.
            const double y = bar.y + (bar.height - thumb) * pane.top / std::max(rows - visible, 1);
            ui::FillRoundRectAA({bar.x, y, bar.x + 6, y + thumb}, 3, Pal(ui::kBorder));
        }
        ui::DrawLine(ToRect(L.status), PaneStatusText(pane), FontRole::Small, Pal(ui::kTextMuted), 0);
    }

    void DrawHeading(const State& s, int p) {
        const PaneLayout& L = l_.panes[p];
        const std::string_view heading = p == 0 ? "THIS COMPUTER" : "REMOTE PC";
        // Heading and peer name both stop short of the Drives button.
        const double right = L.drivesButton.x - 6;
        ui::DrawTrackedText({L.title.x, L.title.y, right, Bottom(L.title)}, heading, FontRole::Caption,
                            Pal(s.activePane == p ? ui::kAccent : ui::kTextDim), 1.0, ui::kTextVCenter);
        if (p == 1 && !s.peerName.empty()) {
            // The name starts behind the measured heading; the extra 22 also leaves room for the
            // heading's letter spacing, which is drawn with tracking.
            const double x = L.title.x + ui::MeasureTextWidth(heading, FontRole::Caption) + 22;
            ui::DrawLine({x, L.title.y, right, Bottom(L.title)}, Utf8(s.peerName), FontRole::Small, Pal(ui::kTextDim), 0);
        }
    }

    void Columns(const Pane& pane, int p, const PaneLayout& L) {
        const ViewRect& c = L.columns;
        const char* const names[] = {"Name", "Size", "Modified"};
        // The header cells share their edges with the cells in Rows, so both must change together
        // to keep the columns in line.
        const Rect rects[] = {{c.x + 22, c.y, L.sizeX, c.y + 22},
                              {L.sizeX, c.y, L.modifiedX - 8, c.y + 22},
                              {L.modifiedX, c.y, Right(c) - 8, c.y + 22}};
        for (std::uint32_t column = 0; column < 3; ++column) {
            std::string title = names[column];
            // The top list of drives and folders shows no sort arrow.
            if (column == pane.sortColumn && !pane.path.empty()) title += pane.descending ? " \xE2\x86\x93" : " \xE2\x86\x91";
            ui::DrawLine(rects[column], title, FontRole::Small, Pal(ui::kTextMuted), column == 1 ? ui::kTextRight : 0);
            // RunAction takes the number apart again: "Modified" of the right pane is 100 + 10 + 2
            // = 112.
            Hit(rects[column], action::kHeaderBase + 10 * p + static_cast<std::int32_t>(column));
        }
        ui::FillHairline(c.x, Right(c), Bottom(c) - 1, Pal(ui::kDivider));
    }

    void Rows(const State& s, const Pane& pane, bool active, const PaneLayout& L) {
        platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
        if (context == nullptr) return;
        const ViewRect& list = L.list;
        // Restores the graphics state at the end of the function, so the clip does not affect what
        // is drawn afterwards.
        const platform::ui::ScopedGraphicsState clip(*context);
        context->ClipToRect({list.x, list.y, list.width, list.height});
        const std::int32_t rows = pane.Rows();
        // Goes one row past the full ones, to fill a remainder at the bottom of the list; the clip
        // cuts what sticks out.
        for (std::int32_t r = pane.top; r < rows && r <= pane.top + L.visibleRows; ++r) {
            const double ry = list.y + kRowHeight * (r - pane.top);
            const Rect row{list.x, ry, Right(list) - 8, ry + kRowHeight};
            // Null for the row that leads to the parent folder, which has a name and an icon but
            // no size or date.
            const fx::FxEntry* entry = pane.EntryAt(r);
            // The selection goes by name and not by row, so sorting leaves it on the same entries.
            const bool selected = entry != nullptr && pane.selection.contains(entry->name);
            if (selected) ui::FillSolid(row, Pal(ui::kAccentSoft));
            if (active && r == pane.cursor) {
                // The cursor's frame has a fill of its own that paints over the row, so it must
                // repeat the selection's colour or a selected row would look unselected.
                ui::FrameRoundRectAA(row, 4, Pal(selected ? ui::kAccentSoft : ui::kHover), Pal(ui::kAccentLine));
            }
            Icon(list.x + 4, ry + kRowHeight / 2, entry);
            ui::DrawLine({list.x + 24, ry, L.sizeX - 6, ry + kRowHeight}, RowName(pane, entry),
                         selected ? FontRole::Strong : FontRole::Body, Pal(NameColour(s, pane, entry, selected)), 0);
            if (entry == nullptr) continue;
            ui::DrawLine({L.sizeX, ry, L.modifiedX - 8, ry + kRowHeight}, SizeText(*entry), FontRole::Small,
                         Pal(ui::kTextDim), ui::kTextRight);
            // 0 means the time is unknown, and the cell stays empty instead of showing a date in
            // 1601.
            if (entry->mtime != 0) {
                ui::DrawLine({L.modifiedX, ry, Right(list) - 10, ry + kRowHeight}, FormatDate(entry->mtime),
                             FontRole::Small, Pal(ui::kTextDim), 0);
            }
        }
    }

    // Later rules win: a mark replaces the selection's colour, and a hidden entry replaces both,
    // going back to the accent colour when selected. A selected row with a mark still has its fill
    // and its strong font to tell it by.
    static std::size_t NameColour(const State& s, const Pane& pane, const fx::FxEntry* entry, bool selected) {
        std::size_t colour = selected ? ui::kAccent : ui::kText;
        if (entry == nullptr) return colour;
        if (s.compare && !pane.marks.empty()) {
            if (const auto found = pane.marks.find(Lowered(entry->name)); found != pane.marks.end()) {
                // A marked name that is neither only here nor newer is muted, so that the
                // differences stand out.
                colour = found->second == Mark::kOnlyHere ? ui::kSuccess
                         : found->second == Mark::kNewer  ? ui::kWarning
                                                          : ui::kTextMuted;
            }
        }
        if ((entry->flags & fx::kEntryHidden) != 0) colour = selected ? ui::kAccent : ui::kTextMuted;
        return colour;
    }

    static std::string RowName(const Pane& pane, const fx::FxEntry* entry) {
        if (entry == nullptr) return "..";
        // Only the top list shows labels. An entry named "D:" with the label "Data" reads "Data
        // (D:)".
        if (pane.path.empty() && !entry->label.empty()) return Utf8(entry->label) + "  (" + Utf8(entry->name) + ")";
        return Utf8(entry->name);
    }

    static std::string SizeText(const fx::FxEntry& entry) {
        if (entry.kind == fx::EntryKind::kFile) return Utf8(fx::FormatBytes(entry.size));
        // A drive shows its free space only when its total size is known, that is, not 0.
        if (entry.kind == fx::EntryKind::kDrive && entry.size != 0) return Utf8(fx::FormatBytes(entry.freeBytes)) + " free";
        return "Folder";
    }

    // `x` is the icon's left edge and `cy` the middle of the row, so the shapes stay centred if
    // the row height changes.
    static void Icon(double x, double cy, const fx::FxEntry* entry) {
        if (entry == nullptr) {
            ui::DrawLine({x, cy - 8, x + 16, cy + 8}, "\xE2\x86\x91", FontRole::Body, Pal(ui::kTextDim), ui::kTextCenter);
        } else if (entry->kind == fx::EntryKind::kFolder) {
            ui::FillRoundRectAA({x, cy - 8, x + 7, cy - 4}, 2, Pal(ui::kWarning));
            ui::FillRoundRectAA({x, cy - 6, x + 14, cy + 6}, 2, Lightened(Pal(ui::kWarning)));
        } else if (entry->kind == fx::EntryKind::kDrive) {
            ui::FrameRoundRectAA({x, cy - 6, x + 14, cy + 6}, 2, Pal(ui::kInset), Pal(ui::kTextDim));
            ui::FillSolid({x + 9, cy + 2, x + 11, cy + 4}, Pal(ui::kSuccess));
        } else {
            ui::FrameRoundRectAA({x + 2, cy - 7, x + 12, cy + 7}, 2, Pal(ui::kSurface), Pal(ui::kTextMuted));
        }
    }

    void Transfers(const State& s) {
        const ViewRect& t = l_.transfers;
        const double right = Right(t) - 12;
        ui::FillSolid(ToRect(t), Pal(ui::kBg));
        ui::FillHairline(t.x, Right(t), t.y, Pal(ui::kDivider));
        std::string heading = "TRANSFERS";
        if (!s.jobs.empty()) {
            // Whatever is not finished counts as active, including jobs that are queued, paused or
            // waiting.
            const auto active = std::count_if(s.jobs.begin(), s.jobs.end(), [](const fx::JobView& j) { return !IsFinished(j.state); });
            heading += "  ";
            heading += kMiddleDot;
            heading += "  " + std::to_string(active) + " active";
        }
        ui::DrawTrackedText({t.x + 12, t.y + 6, t.x + 232, t.y + 30}, heading, FontRole::Caption, Pal(ui::kTextDim), 1.0,
                            ui::kTextVCenter);
        if (s.jobs.empty()) {
            // With no jobs the hint takes the place of the three buttons, which would have nothing
            // to act on.
            ui::DrawLine({t.x + 172, t.y + 6, right, t.y + 30}, "Select files and press F5, or drag them to the other side.",
                         FontRole::Small, Pal(ui::kTextMuted), 0);
            return;
        }
        double x = right;
        // Placed from the right edge inwards, so the first in this list ends up rightmost.
        for (const auto& [label, action] : {std::pair<std::string_view, std::int32_t>{"Clear finished", action::kClearFinished},
                                            {"Resume all", action::kResumeAll}, {"Pause all", action::kPauseAll}}) {
            const double w = LabelWidth(label);
            Button({x - w, t.y + 7, x, t.y + 29}, label, action, false, false);
            x -= w + 6;
        }
        const std::size_t shown = std::min(s.jobs.size(), kMaxJobRows);
        for (std::size_t k = 0; k < shown; ++k) {
            // The list is shown from its end, so the last job is on top. `i` is the job's index in
            // `jobs` and not its place on the screen, because JobAction uses it as an index: with
            // 5 jobs the top row has 4, and its cancel button carries 3004.
            const std::size_t i = s.jobs.size() - 1 - k;
            // Rows are 38 apart and 34 high, which leaves a gap of 4.
            JobRow(s.jobs[i], static_cast<std::int32_t>(i), t.y + 34 + 38 * static_cast<double>(k), t.x, right);
        }
    }

    void JobRow(const fx::JobView& job, std::int32_t i, double ry, double tx, double right) {
        ui::FrameRoundRectAA({tx + 12, ry, right, ry + 34}, 6, Pal(ui::kSurface), Pal(ui::kDivider));
        const bool upload = job.from == fx::Side::kLocal;
        ui::DrawLine({tx + 20, ry, tx + 38, ry + 34}, upload ? "\xE2\x86\x91" : "\xE2\x86\x93", FontRole::Strong,
                     Pal(upload ? ui::kAccent : ui::kSuccess), ui::kTextCenter);
        ui::DrawLine({tx + 42, ry + 2, right - 80, ry + 18}, JobTitleText(job), FontRole::Body, Pal(ui::kText), 0);
        const JobStatus status = JobStatusText(job);
        ui::DrawLine({tx + 42, ry + 17, right - 80, ry + 32}, status.text, FontRole::Small, Pal(status.colour), 0);
        // A total of 0 would be a division by zero below, so such a job has no bar.
        if (job.bytesTotal != 0 && job.state != fx::JobState::kDone) {
            const double left = tx + 18;
            ui::FillSolid({left, ry + 31, right - 6, ry + 33}, Pal(ui::kInset));
            // Keeps the bar inside its track if more bytes are done than the total says.
            const double done = static_cast<double>(std::min(job.bytesDone, job.bytesTotal));
            // With `tx` at 0 and `right` at 418 the track runs from 18 to 412; a quarter done
            // fills 98.5 of its 394.
            const double width = (right - 6 - left) * done / static_cast<double>(job.bytesTotal);
            ui::FillSolid({left, ry + 31, left + width, ry + 33},
                          Pal(job.state == fx::JobState::kPaused ? ui::kWarning : ui::kAccent));
        }
        if (IsFinished(job.state)) return;
        Button({right - 32, ry + 6, right - 8, ry + 26}, "\xE2\x9C\x95", action::kCancelBase + i, false, false);
        // One button serves both ways: a paused job or one waiting for the connection offers
        // resume, other unfinished ones offer pause.
        const bool resumes = job.state == fx::JobState::kWaitingForConnection || job.state == fx::JobState::kPaused;
        Button({right - 62, ry + 6, right - 38, ry + 26}, resumes ? "\xE2\x96\xB6" : "\xE2\x9D\x9A\xE2\x9D\x9A",
               (resumes ? action::kResumeBase : action::kPauseBase) + i, false, false);
    }

    // Draws the box and its buttons from the prompt's data. It registers no area for the box
    // itself, so a click beside the buttons can still hit what lies below; RunAction ignores such
    // numbers while a prompt waits.
    void PromptBox(const Prompt& prompt) {
        const ViewRect& P = l_.prompt;
        const Rect box = ToRect(P);
        // Without a drawing context only the shadow is left out.
        if (platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext()) {
            const platform::ui::Color shadow{0, 0, 0, ui::IsDark() ? 0.5 : 0.2};
            platform::ui::DrawRoundedRectShadow(*context, {P.x, P.y, P.width, P.height}, 12, shadow, 18, 0, 0);
        }
        ui::FrameRoundRectAA(box, 12, Pal(ui::kSurface), Pal(ui::kAccentLine));
        ui::DrawLine({P.x + 18, P.y + 14, Right(P) - 18, P.y + 38}, Utf8(prompt.title), FontRole::Heading, Pal(ui::kText), 0);
        if (prompt.kind == PromptKind::kNameInput) {
            // Only the frame is drawn for a name; the text being typed is not part of this
            // painting, and RunAction reads it through EditText.
            ui::FrameRoundRectAA({P.x + 18, P.y + 54, Right(P) - 18, P.y + 86}, 6, Pal(ui::kInset), Pal(ui::kAccentLine));
        } else {
            ui::DrawTrackedText({P.x + 18, P.y + 42, Right(P) - 18, Bottom(P) - 52}, Utf8(prompt.text), FontRole::Body,
                                Pal(ui::kTextDim), 0, ui::kTextWrap);
        }
        double x = Right(P) - 18;
        // Counts down from the last button to the first. The test comes before the decrement, so
        // the unsigned index does not wrap inside the loop, and an empty list draws nothing.
        for (std::size_t k = prompt.buttons.size(); k-- > 0;) {
            const std::string label = Utf8(prompt.buttons[k].first);
            const double w = LabelWidth(label);
            // The last button in the list is the highlighted one and stands at the right edge.
            const bool primary = k + 1 == prompt.buttons.size();
            // RunAction subtracts the base again and passes the rest to ChoosePrompt as the
            // answer.
            Button({x - w, Bottom(P) - 44, x, Bottom(P) - 16}, label, action::kPromptBase + prompt.buttons[k].second, primary, false);
            x -= w + 8;
        }
    }

    const LayoutRects& l_;
    const PaintInput& in_;
    std::vector<PanelHit>& hits_;
    // Left edge of the "Pause screen" button, set by TitleBar and read by Legend.
    double pauseLeft_ = 0;
};

}  // namespace

void PaintPanel(State* state, const LayoutRects& layout, const PaintInput& input, std::vector<PanelHit>& hits) {
    // The list always describes the latest paint; areas of an earlier one would answer clicks
    // where nothing is drawn any more.
    hits.clear();
    Painter(layout, input, hits).Paint(state);
}

std::int32_t ActionAt(const std::vector<PanelHit>& hits, ui::Point point) {
    // Searches from the end because what was painted later lies on top: a prompt's button wins
    // over a row's button beneath it.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (ui::PtInRect(it->rect, point)) return it->action;
    }
    return 0;
}

// Shows at most two units and cuts the rest: 45 gives "45 s", 125 gives "2 min 5 s" and 7384 gives
// "2 h 3 min".
std::string TimeLeftText(std::uint64_t s) {
    char buffer[40];
    if (s < 60) {
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 " s", s);
    } else if (s < 3600) {
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 " min %" PRIu64 " s", s / 60, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 " h %" PRIu64 " min", s / 3600, (s % 3600) / 60);
    }
    return buffer;
}

std::string JobTitleText(const fx::JobView& job) {
    std::string title = job.move ? "Move: " : "";
    title += Utf8(job.name);
    // The file count appears only from two files on; for one it would add nothing to the name.
    if (job.filesTotal >= 2) {
        title += "  (" + std::to_string(job.filesDone) + "/" + std::to_string(job.filesTotal) + " files)";
    }
    return title;
}

// Gives the second line of a job's row. Results that name no colour take the default of JobStatus.
JobStatus JobStatusText(const fx::JobView& job) {
    const auto sizes = [&job] { return Utf8(fx::FormatBytes(job.bytesDone)) + " of " + Utf8(fx::FormatBytes(job.bytesTotal)); };
    const std::string dot = std::string("  ") + std::string(kMiddleDot) + "  ";
    switch (job.state) {
        case fx::JobState::kQueued: return {"Queued"};
        case fx::JobState::kScanning: return {std::string("Scanning folder") += kEllipsis};
        case fx::JobState::kWaitingForConnection:
            return {job.status.empty() ? std::string("Waiting for the connection") : Utf8(job.status)};
        case fx::JobState::kRunning: {
            std::string text = sizes();
            // Below one byte per second neither speed nor time left is shown, which also keeps the
            // division below away from 0.
            if (job.speed >= 1) {
                const auto speed = static_cast<std::uint64_t>(job.speed);
                text += dot + Utf8(fx::FormatBytes(speed)) + "/s";
                if (job.bytesDone < job.bytesTotal) {
                    // 10,000,000 bytes left at 80,000 per second are 125 s, shown as "2 min 5 s
                    // left".
                    const auto left = static_cast<std::uint64_t>(static_cast<double>(job.bytesTotal - job.bytesDone) / job.speed);
                    text += dot + TimeLeftText(left) + " left";
                }
            }
            return {text};
        }
        case fx::JobState::kPaused: return {"Paused" + dot + sizes()};
        case fx::JobState::kAwaitingAnswer: return {"Needs your answer", ui::kWarning};
        case fx::JobState::kDone:
            // A text set by the client replaces "Done" and the size altogether.
            return {job.status.empty() ? "Done" + dot + Utf8(fx::FormatBytes(job.bytesTotal)) : Utf8(job.status)};
        case fx::JobState::kSkipped: return {"Skipped"};
        case fx::JobState::kFailed: return {"Failed: " + Utf8(job.status), ui::kDanger};
        case fx::JobState::kCancelled: return {"Cancelled"};
    }
    // Reached only for a value outside the cases above, and gives an empty status.
    return {};
}

std::string PaneStatusText(const Pane& pane) {
    const std::size_t listed = pane.entries.size();
    const char* noun = pane.path.empty() ? (listed == 1 ? " location" : " locations") : (listed == 1 ? " item" : " items");
    std::string text = std::to_string(listed) + noun;
    const std::string dot = std::string("   ") + std::string(kMiddleDot) + "   ";
    if (!pane.selection.empty()) {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        // Walks the entries and not the selection, so selected names that are no longer listed are
        // not counted.
        for (const fx::FxEntry& entry : pane.entries) {
            if (!pane.selection.contains(entry.name)) continue;
            ++count;
            // Folders and drives count as selected but add no bytes.
            if (entry.kind == fx::EntryKind::kFile) bytes += entry.size;
        }
        if (count > 0) text += dot + std::to_string(count) + " selected (" + Utf8(fx::FormatBytes(bytes)) + ")";
    }
    if (pane.loading && !pane.entries.empty()) text += dot + "refreshing" + std::string(kEllipsis);
    return text;
}

std::string FormatDate(std::uint64_t fileTime) {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    fx::FileTimeToUnix(fileTime, seconds, nanoseconds);
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // The date is in this computer's time zone. A time whose year does not fit gives an empty
    // text.
    if (localtime_r(&time, &local) == nullptr) return {};
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    // strftime returns 0 when the text does not fit, which makes this empty too; a four-digit year
    // needs only 16 characters.
    return std::string(buffer, length);
}

}  // namespace vorlyn::files
