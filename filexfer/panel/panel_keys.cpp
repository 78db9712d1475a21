// The keyboard of the panel: the cursor, the selection, the panes and the F-key commands, and the answers to a
// prompt while one is shown.

#include <algorithm>

#include "filexfer/panel/panel_internal.h"
#include "filexfer/panel/panel_model.h"
#include "platform/ui/key_codes.h"

namespace vorlyn::files {

namespace {

namespace key = platform::ui::key;

// Help on Apple keyboards, Insert on others: toggles the selection like Space.
constexpr std::uint16_t kInsert = 114;

// Answers the front prompt with `value`; the queue must not be empty, which HandleKey checks
// before any key gets here. Only a name prompt carries text, and the prompt's own `input` stands
// in when the view gives none.
void ChooseByKey(State& state, std::int32_t value) {
    const Prompt& front = state.prompts.front();
    std::wstring text = front.kind == PromptKind::kNameInput ? detail::EditText(front.input) : std::wstring();
    ChoosePrompt(state, value, std::move(text));
}

// A key while a prompt is shown: Return takes the primary button, Escape answers 0, the rest is swallowed.
void PromptKey(State& state, std::uint16_t code) {
    if (code == key::kReturn || code == key::kKeypadEnter) {
        // The last button in the list counts as the primary one; a prompt without buttons ignores
        // Return.
        if (!state.prompts.front().buttons.empty()) ChooseByKey(state, state.prompts.front().buttons.back().second);
    } else if (code == key::kEscape) {
        ChooseByKey(state, 0);
    }
}

// Flips the cursor entry's place in the selection, then steps down, so repeated presses work
// through consecutive rows. A row without an entry toggles nothing, but the cursor still moves on.
void ToggleCursorEntry(State& state) {
    Pane& pane = state.panes[detail::ActiveIndex(state)];
    if (const fx::FxEntry* entry = pane.EntryAt(pane.cursor)) {
        if (!pane.selection.erase(entry->name)) pane.selection.insert(entry->name);
    }
    MoveCursor(state, 1, false);
}

}  // namespace

// Moves the active pane's cursor by `delta` rows, stopping at either end. A plain move keeps the
// selection and brings the anchor along. An extending move leaves the anchor and replaces the
// whole selection with the rows between: anchor 2, cursor 5 and delta -4 select rows 1 to 2.
void MoveCursor(State& state, std::int32_t delta, bool extend) {
    Pane& pane = state.panes[detail::ActiveIndex(state)];
    const std::int32_t rows = pane.Rows();
    // With no rows the clamp below would get an upper bound of -1, under its lower bound, which
    // std::clamp does not allow.
    if (rows == 0) return;
    // Added in 64 bits so that a large `delta` cannot overflow before the clamp.
    pane.cursor = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{pane.cursor} + delta, 0, rows - 1));
    if (!extend) {
        pane.anchor = pane.cursor;
    } else {
        // Rebuilt from nothing so that rows drop out when the range shrinks; names selected
        // outside it are lost too.
        pane.selection.clear();
        for (std::int32_t row = std::min(pane.anchor, pane.cursor); row <= std::max(pane.anchor, pane.cursor); ++row) {
            if (const fx::FxEntry* entry = pane.EntryAt(row)) pane.selection.insert(entry->name);
        }
    }
    detail::Redraw();
}

// True means the key was consumed. A waiting prompt takes every key, so no command reaches the
// panes behind it.
bool HandleKey(const platform::ui::KeyEvent& event) {
    const std::uint64_t session = ShownId();
    State* found = StateFor(session);
    if (found == nullptr) return false;
    State& state = *found;
    const std::uint16_t code = event.keyCode;
    if (!state.prompts.empty()) {
        PromptKey(state, code);
        return true;
    }
    const bool shift = (event.modifiers & platform::ui::kModifierShift) != 0;
    const bool command = (event.modifiers & platform::ui::kModifierCommand) != 0;
    const std::int32_t active = detail::ActiveIndex(state);
    Pane& pane = state.panes[active];
    const std::int32_t rows = pane.Rows();
    // At least 2, so that a page step of `page - 1` still moves when the view reports no rows.
    // With 20 visible rows the step is 19.
    const std::int32_t page = std::max(detail::VisibleRows(), 2);
    switch (code) {
        case key::kA:
            if (command) {
                for (const fx::FxEntry& entry : pane.entries) pane.selection.insert(entry.name);
                detail::Redraw();
            }
            return true;
        case key::kR:
            if (command) {
                detail::Refresh(session, 0);
                detail::Refresh(session, 1);
            }
            return true;
        case key::kReturn:
        case key::kKeypadEnter: OpenCursor(state, active); return true;
        case key::kTab:
            // `active` is 0 or 1, so the subtraction picks the other pane.
            state.activePane = 1 - active;
            detail::Redraw();
            return true;
        case key::kSpace:
        case kInsert: ToggleCursorEntry(state); return true;
        case key::kDelete:
            if (command) {
                DoDelete(state);
            } else {
                detail::GoUp(session, active);
            }
            return true;
        case key::kEscape:
            pane.selection.clear();
            detail::Redraw();
            return true;
        case key::kF5: DoCopy(state, false, -1, {}); return true;
        case key::kF6:
            if (shift) {
                DoNameInput(state, true);
            } else {
                DoCopy(state, true, -1, {});
            }
            return true;
        case key::kF7: DoNameInput(state, false); return true;
        case key::kF8:
        case key::kForwardDelete: DoDelete(state); return true;
        // A step of the full row count passes either end from any row, and the clamp stops it
        // there: with 10 rows, 9 - 10 gives row 0 and 0 + 10 gives row 9.
        case key::kHome: MoveCursor(state, -rows, shift); return true;
        case key::kEnd: MoveCursor(state, rows, shift); return true;
        case key::kPageUp: MoveCursor(state, 1 - page, shift); return true;
        case key::kPageDown: MoveCursor(state, page - 1, shift); return true;
        case key::kF2:
            if (shift) {
                state.compare = !state.compare;
                detail::RecomputeMarks(state);
                detail::Redraw();
            } else {
                DoNameInput(state, true);
            }
            return true;
        case key::kLeftArrow:
        case key::kRightArrow:
            state.activePane = code == key::kLeftArrow ? 0 : 1;
            detail::Redraw();
            return true;
        case key::kDownArrow: MoveCursor(state, 1, shift); return true;
        case key::kUpArrow: MoveCursor(state, -1, shift); return true;
        default: return false;
    }
}

}  // namespace vorlyn::files
