#pragma once

// The Edit menu's commands, sent to whatever has the keyboard focus (a text field, a text view).

namespace vorlyn::platform::ui {

enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

// False when nothing has the focus or the focused widget has no such command.
bool SendEditCommandToFocus(EditCommand command);

}  // namespace vorlyn::platform::ui
