/*
 * Paints a two-pane file manager and turns input into calls on its model. Panes, prompts and jobs
 * live in the model's State, fetched through Shown(), while the view keeps only what belongs to
 * the pointer and the text field. Draw hands hits_ to PaintPanel and the pointer handlers look
 * actions up in the same list, so a click is judged by what was last painted. One text field
 * serves typed paths and prompted names, and SyncPromptEdit matches it to the front prompt after
 * actions, keys and model redraws.
 */
#include "filexfer/panel/vy_file_panel_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "filexfer/panel/panel_action_numbers.h"
#include "filexfer/panel/panel_model.h"
#include "filexfer/panel/typed_path.h"

namespace vorlyn::files {

namespace {

using platform::ui::ViewPoint;

constexpr auto kTickInterval = std::chrono::milliseconds(250);
// A press becomes a drag only beyond this distance along one axis, so a slightly shaky click stays
// a click.
constexpr double kDragThreshold = 6;

// Null when the shown id has no state; handlers fetch it afresh instead of keeping a pointer
// between events.
State* Shown() { return StateFor(ShownId()); }

bool In(const ViewRect& rect, ViewPoint p) { return rect.Contains(p); }

// The pane and row under the point, when it lies in a pane's list; the row is -1 below the last row.
bool RowAt(ViewPoint p, const LayoutRects& layout, const State& state, std::int32_t& pane, std::int32_t& row) {
    if (In(layout.panes[0].list, p)) {
        pane = 0;
    } else if (In(layout.panes[1].list, p)) {
        pane = 1;
    } else {
        return false;
    }
    const PaneLayout& l = layout.panes[pane];
    // Counts from the first row in view: with rows 20 high and top at 10, a point 50 below the
    // list's upper edge gives 10 + 2 = row 12.
    row = state.panes[pane].top + static_cast<std::int32_t>((p.y - l.list.y) / l.rowHeight);
    if (row >= state.panes[pane].Rows()) row = -1;
    return true;
}

// Moves the cursor into the rows from `top` on that fit, and keeps cursor and anchor on existing rows.
void PullCursorIntoView(Pane& pane, std::int32_t visible) {
    // With top 30 and 10 visible rows, a cursor at 12 moves to 30 and one at 55 to 39.
    if (pane.cursor < pane.top) pane.cursor = pane.top;
    if (pane.cursor >= pane.top + visible) pane.cursor = pane.top + visible - 1;
    // An empty pane counts as one row here, so the upper bound is 0 and not -1, which std::clamp
    // could not take with a lower bound of 0.
    const std::int32_t last = std::max(pane.Rows(), 1) - 1;
    pane.cursor = std::clamp(pane.cursor, 0, last);
    pane.anchor = std::clamp(pane.anchor, 0, last);
}

}  // namespace

VyFilePanelView::VyFilePanelView() : timer_(kTickInterval, true, [this] { Tick(); }) {
    SetAcceptsFirstResponder(true);
    SetAcceptsUriDrops(true);
    AddTrackingArea({}, platform::ui::kTrackingActiveAlways | platform::ui::kTrackingInVisibleRect);
    edit_.SetBordered(false);
    edit_.SetFont(ui::Fnt(ui::FontRole::Body));
    edit_.SetReturnAction([this] { EditCommand(true); });
    edit_.SetEscapeAction([this] { EditCommand(false); });
    // Leaving the path box by clicking elsewhere or tabbing away cancels the typing.
    edit_.SetEndEditingHandler([this] {
        // Only a typed path ends when the focus goes. A name field stays, because its text is
        // still read when a button of the prompt is clicked.
        if (editMode_ == 1) HideEdit();
    });
    edit_.SetHidden(true);
    AddSubview(edit_);
    SetViewHooks({
        .redraw =
            [this] {
                SetNeedsDisplay();
                // Lets a prompt that the model queued on its own get its text field without any
                // input event.
                SyncPromptEdit();
            },
        .hideEdit = [this] { HideEdit(); },
        .visibleRows =
            [this] {
                const State* state = Shown();
                return CurrentLayout().panes[state != nullptr ? std::clamp(state->activePane, 0, 1) : 1].visibleRows;
            },
        .editText = [this] { return EditText(); },
    });
}

// The hooks capture this, so they are taken back before the object goes.
VyFilePanelView::~VyFilePanelView() { SetViewHooks({}); }

void VyFilePanelView::SetShown(bool shown) {
    SetHidden(!shown);
    if (!shown) {
        timer_.Stop();
        HideEdit();
        return;
    }
    // Showing a view whose timer already runs changes nothing; otherwise the first tick comes at
    // once and not a quarter second later.
    if (!timer_.IsActive()) {
        timer_.Start();
        Tick();
    }
}

// Computed for each call, because the bounds and the number of jobs can change between two events.
LayoutRects VyFilePanelView::CurrentLayout() const {
    const State* state = Shown();
    return ComputeLayout(Bounds(), state != nullptr ? state->jobs.size() : 0);
}

void VyFilePanelView::Tick() {
    // The qualifier picks the model's function; a plain Tick() would call this method again
    // without end.
    files::Tick();
    SetNeedsDisplay();
}

void VyFilePanelView::Draw(platform::ui::ViewRect) {
    const std::shared_ptr<fx::FileXferClient> client = ClientFor(ShownId());
    const PaintInput input{.hotAction = hotAct_,
                           .pauseScreen = client != nullptr && client->PauseScreen(),
                           .editMode = editMode_,
                           .editPane = editPane_,
                           .now = Now()};
    PaintPanel(Shown(), CurrentLayout(), input, hits_);
}

// Centres the field in r at the height of its font: a field 20 high in a 30-high r leaves 5 above
// and below. Colours are set on each call, so a changed palette is picked up. A negative selectTo
// selects the whole text.
void VyFilePanelView::ShowEdit(const ViewRect& r, const std::wstring& text, std::int32_t mode, std::int64_t selectTo) {
    editMode_ = mode;
    const platform::ui::FontMetrics metrics = platform::ui::MeasureFont(ui::Fnt(ui::FontRole::Body));
    const double height = std::ceil(metrics.ascender + metrics.descender) + 2;
    edit_.SetFrame({r.x, r.y + r.height / 2 - height / 2, r.width, height});
    edit_.SetTextColour(ui::P()[ui::kText]);
    edit_.SetBackgroundColour(ui::P()[ui::kInset]);
    edit_.SetText(fx::ToUtf8(text));
    edit_.SetHidden(false);
    edit_.MakeFirstResponder();
    edit_.SelectFromStart(selectTo < 0 ? text.size() : static_cast<std::size_t>(selectTo));
    SetNeedsDisplay();
}

void VyFilePanelView::HideEdit() {
    if (editMode_ == 0 && edit_.IsHidden()) return;
    // Cleared before the focus moves: should that fire the end-editing handler, it finds mode 0
    // and does not enter HideEdit a second time.
    editMode_ = 0;
    if (edit_.IsFirstResponder()) MakeFirstResponder();
    edit_.SetHidden(true);
    SetNeedsDisplay();
}

std::wstring VyFilePanelView::EditText() const { return fx::FromUtf8(edit_.Text()); }

void VyFilePanelView::SyncPromptEdit() {
    State* state = Shown();
    if (state == nullptr || state->prompts.empty()) {
        // An empty queue ends the run of prompts, so the next name prompt again selects only the
        // part before the dot.
        promptAnswered_ = false;
        if (editMode_ == 2) HideEdit();
        return;
    }
    const Prompt& front = state->prompts.front();
    // A field already in name mode is left alone: this runs on each model redraw, and filling it
    // again would overwrite what the user has typed.
    if (front.kind != PromptKind::kNameInput || editMode_ == 2) return;
    const ViewRect& box = CurrentLayout().prompt;
    const ViewRect field{box.x + 18 + 10, box.y + 54 + 7, box.width - 36 - 20, 32 - 14};
    // Renaming report.pdf first selects "report"; a name prompt that follows an answer selects all.
    std::int64_t selectTo = -1;
    // A name such as .profile has its only dot at 0, so dot >= 1 fails and the whole name is
    // selected instead of nothing.
    if (const std::size_t dot = front.input.rfind(L'.'); !promptAnswered_ && dot != std::wstring::npos && dot >= 1) {
        selectTo = static_cast<std::int64_t>(dot);
    }
    ShowEdit(field, front.input, 2, selectTo);
}

void VyFilePanelView::EditCommand(bool returnKey) {
    State* state = Shown();
    if (state == nullptr) return HideEdit();
    if (editMode_ == 2) {
        if (state->prompts.empty()) return HideEdit();
        const Prompt& front = state->prompts.front();
        // Return stands for the last button and Escape for the value 0. With no buttons Return has
        // nothing to choose, and back() on an empty list is undefined.
        if (returnKey && front.buttons.empty()) return;
        const std::int32_t value = returnKey ? front.buttons.back().second : 0;
        promptAnswered_ = true;
        ChoosePrompt(*state, value, EditText());
        SyncPromptEdit();
        return;
    }
    if (editMode_ != 1) return;
    std::wstring text = EditText();
    const std::int32_t pane = editPane_;
    HideEdit();
    if (returnKey) GoToTypedPath(*state, pane, std::move(text));
}

// Pane 1 is the remote one. A refused path leaves the pane where it was and shows a hint in the
// form that pane takes.
void VyFilePanelView::GoToTypedPath(State& state, std::int32_t index, std::wstring text) {
    const std::optional<std::wstring> target = TypedPathTarget(std::move(text), index == 1);
    if (!target) {
        ShowToast(state, index == 0 ? L"Type a full path like /Users" : L"Type a full path like C:\\Users or D:\\");
        SetNeedsDisplay();
        return;
    }
    NavigateTo(state, index, *target);
    SetNeedsDisplay();
}

// Prompt buttons carry their value as an offset, so kPromptBase + 2 answers the prompt with 2.
// Without an open prompt such an action goes to the model like the others.
void VyFilePanelView::RunViewAction(State& state, std::int32_t action) {
    // A prompt's button answers with the name typed in its field.
    if (action >= action::kPromptBase && !state.prompts.empty()) {
        const bool named = state.prompts.front().kind == PromptKind::kNameInput;
        promptAnswered_ = true;
        ChoosePrompt(state, action - action::kPromptBase, named ? EditText() : std::wstring());
    } else {
        RunAction(action);
    }
    SyncPromptEdit();
    SetNeedsDisplay();
}

// Keeps the state at the press. MouseDragged measures from it and not from the previous event, so
// rounding to whole rows does not add up.
void VyFilePanelView::StartThumbDrag(const Pane& pane, std::int32_t index, double y) {
    sdragActive_ = true;
    sdragPane_ = index;
    sdragGrabY_ = y;
    sdragStartTop_ = pane.top;
}

void VyFilePanelView::MouseDown(const platform::ui::MouseEvent& event) {
    // Takes the focus first, which ends typing in a path box before the click is handled.
    MakeFirstResponder();
    State* state = Shown();
    if (state == nullptr) return;
    const ViewPoint p = event.location;
    // Comes before the prompt test because a prompt's own buttons are among the painted actions;
    // after it, an open prompt blocks the panes behind.
    if (const std::int32_t action = ActionAt(hits_, {p.x, p.y}); action != 0) return RunViewAction(*state, action);
    if (!state->prompts.empty()) return;

    const LayoutRects layout = CurrentLayout();
    for (std::int32_t index = 0; index < 2; ++index) {
        const PaneLayout& l = layout.panes[index];
        Pane& pane = state->panes[index];
        // The path box and scrollbar are tried before the frame, whose test only makes the pane
        // active and lets the click go on to the rows.
        if (In(l.path, p)) {
            state->activePane = index;
            editPane_ = index;
            const ViewRect inset{l.path.x + 10, l.path.y + 5, l.path.width - 20, l.path.height - 10};
            return ShowEdit(inset, pane.path, 1, -1);
        }
        if (In(l.scrollbar, p) && pane.Rows() > l.visibleRows) return StartThumbDrag(pane, index, p.y);
        if (In(l.frame, p)) {
            state->activePane = index;
            break;
        }
    }

    std::int32_t q = 0;
    std::int32_t row = 0;
    if (!RowAt(p, layout, *state, q, row)) return SetNeedsDisplay();
    state->activePane = q;
    Pane& pane = state->panes[q];
    if (row == -1) {
        pane.selection.clear();
        return SetNeedsDisplay();
    }
    const fx::FxEntry* entry = pane.EntryAt(row);
    if (event.clickCount == 2) {
        pane.cursor = row;
        OpenCursor(*state, q);
        return SetNeedsDisplay();
    }
    if ((event.modifiers & platform::ui::kModifierShift) != 0) {
        // The anchor is left alone, and the step is 0 because the cursor is already on the clicked
        // row.
        pane.cursor = row;
        MoveCursor(*state, 0, true);
        return SetNeedsDisplay();
    }
    pane.anchor = row;
    pane.cursor = row;
    if ((event.modifiers & platform::ui::kModifierCommand) != 0) {
        // erase returns 0 for a name that was not selected, which is then inserted, so the click
        // toggles the entry.
        if (entry != nullptr && pane.selection.erase(entry->name) == 0) pane.selection.insert(entry->name);
    } else {
        // A click on a selected entry keeps the whole selection, so that it can be dragged.
        if (entry == nullptr || !pane.selection.contains(entry->name)) {
            pane.selection.clear();
            if (entry != nullptr) pane.selection.insert(entry->name);
        }
        // Drives and entries of the roots list cannot be dragged. The press only arms a drag;
        // MouseDragged starts it past the threshold.
        if (entry != nullptr && entry->kind != fx::EntryKind::kDrive && !pane.path.empty()) {
            dragArmed_ = true;
            dragActive_ = false;
            dragPane_ = q;
            dragStart_ = p;
        }
    }
    SetNeedsDisplay();
}

void VyFilePanelView::MouseDragged(const platform::ui::MouseEvent& event) {
    State* state = Shown();
    if (state == nullptr) return;
    const ViewPoint p = event.location;
    if (sdragActive_) {
        const PaneLayout& l = CurrentLayout().panes[sdragPane_];
        Pane& pane = state->panes[sdragPane_];
        const std::int32_t rows = pane.Rows();
        const std::int32_t visible = l.visibleRows;
        const double track = l.scrollbar.height;
        // For a track of 400 and 100 rows with 20 visible, the thumb is 80 and travels 320 over 80
        // possible tops, so a move of 40 scrolls 40 * 80 / 320 = 10 rows. The lower bounds keep a
        // long list's thumb at 24 and the divisors above zero.
        const double thumb = std::max(track * visible / std::max(rows, 1), 24.0);
        const double travel = std::max(track - thumb, 1.0);
        const std::int32_t span = std::max(rows - visible, 1);
        const auto moved = static_cast<std::int32_t>((p.y - sdragGrabY_) * span / travel);
        pane.top = std::clamp(sdragStartTop_ + moved, 0, std::max(rows - visible, 0));
        PullCursorIntoView(pane, visible);
        return SetNeedsDisplay();
    }
    if (dragArmed_ && !dragActive_ &&
        (std::abs(p.x - dragStart_.x) > kDragThreshold || std::abs(p.y - dragStart_.y) > kDragThreshold)) {
        dragActive_ = true;
        SetPointerShape(platform::ui::PointerShape::ClosedHand);
    }
}

void VyFilePanelView::MouseUp(const platform::ui::MouseEvent& event) {
    if (sdragActive_) {
        sdragActive_ = false;
        return;
    }
    if (!dragArmed_) return;
    const bool active = dragActive_;
    // Reset before the returns below, so letting go ends the drag even when nothing is dropped.
    dragArmed_ = dragActive_ = false;
    SetPointerShape(platform::ui::PointerShape::Arrow);
    State* state = Shown();
    if (!active || state == nullptr) return;
    const LayoutRects layout = CurrentLayout();
    const std::int32_t other = 1 - dragPane_;
    if (!In(layout.panes[other].frame, event.location)) return;
    // Dropped on a folder row of the other pane: into that folder; elsewhere on it: into its current folder.
    std::wstring destination;
    std::int32_t pane = 0;
    std::int32_t row = 0;
    if (RowAt(event.location, layout, *state, pane, row) && pane == other && !state->panes[other].path.empty()) {
        const fx::FxEntry* entry = state->panes[other].EntryAt(row);
        if (entry != nullptr && entry->kind == fx::EntryKind::kFolder) {
            destination = fx::JoinPath(state->panes[other].path, entry->name);
        }
    }
    DoCopy(*state, (event.modifiers & platform::ui::kModifierShift) != 0, dragPane_, std::move(destination));
    SetNeedsDisplay();
}

void VyFilePanelView::MouseMoved(const platform::ui::MouseEvent& event) {
    const std::int32_t hot = ActionAt(hits_, {event.location.x, event.location.y});
    if (hot == hotAct_) return;
    hotAct_ = hot;
    SetNeedsDisplay();
}

void VyFilePanelView::MouseExited(const platform::ui::MouseEvent&) {
    hotAct_ = 0;
    SetNeedsDisplay();
}

bool VyFilePanelView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    State* state = Shown();
    if (state == nullptr) return true;
    const LayoutRects layout = CurrentLayout();
    // A touchpad scrolls by rows of its points; a wheel notch (one line) by three rows.
    const double rows = event.precise ? -event.deltaY / kRowHeight : -event.deltaY / platform::ui::kPointsPerWheelStep * 3;
    const auto steps = static_cast<std::int32_t>(rows);
    if (steps == 0) return true;
    for (std::int32_t index = 0; index < 2; ++index) {
        const PaneLayout& l = layout.panes[index];
        if (!In(l.frame, event.location)) continue;
        Pane& pane = state->panes[index];
        // The upper bound is the last top that still fills the view: 100 rows with 20 visible stop
        // at 80, and a list that fits stays at 0.
        pane.top = std::clamp(pane.top + steps, 0, std::max(pane.Rows() - l.visibleRows, 0));
        PullCursorIntoView(pane, l.visibleRows);
        SetNeedsDisplay();
    }
    return true;
}

bool VyFilePanelView::KeyDown(const platform::ui::KeyEvent& event) {
    // Read before HandleKey, since the key itself may answer the last prompt and empty the queue.
    const bool prompted = Shown() != nullptr && !Shown()->prompts.empty();
    const bool taken = HandleKey(event);
    if (prompted) promptAnswered_ = true;
    SyncPromptEdit();
    return taken;
}

bool VyFilePanelView::DropUriList(std::string_view uriList, ViewPoint location) {
    State* state = Shown();
    if (state == nullptr) return false;
    if (!In(CurrentLayout().panes[1].frame, location)) {
        ShowToast(*state, L"Drop files on the remote PC side to send them there.");
        SetNeedsDisplay();
        return false;
    }
    // Qualified because this method hides the model's function of the same name.
    const bool taken = files::DropUriList(uriList);
    SetNeedsDisplay();
    return taken;
}

VyFilePanelView& PanelView() {
    // Never destroyed: the window it is placed in owns its native view from then on.
    static VyFilePanelView* view = [] {
        auto* made = new VyFilePanelView();
        made->SetFrame({0, 0, 600, 400});
        made->SetShown(false);
        return made;
    }();
    return *view;
}

void ShowFor(std::uint64_t session) {
    VyFilePanelView& view = PanelView();
    const bool visible = session != 0 && IsOpenFor(session);
    // Comes before SetShown, which ticks at once, and before any redraw, which looks up the state
    // by this id.
    if (visible) SetShownId(session);
    // Equal values mean that the view has to switch. The focus is taken only on that change, so a
    // repeated call does not pull it out of the text field.
    if (view.IsHidden() == visible) {
        view.SetShown(visible);
        if (visible) view.MakeFirstResponder();
    } else if (visible) {
        view.SetNeedsDisplay();
    }
}

}  // namespace vorlyn::files
