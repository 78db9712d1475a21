#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/control_font.h"
#include "platform/ui/label.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

class FieldBackend;
class LineFieldWidget;

// An editable text field.
class TextField : public Widget {
public:
    // 1: one line that scrolls sideways. 2 or more: words wrap onto further lines and the field does not
    // scroll; Return runs the Return action rather than starting a line, Shift+Return starts a line, and
    // Return while an input method composes goes to the input method.
    explicit TextField(int maximumLines = 1);

    void SetText(std::string_view text);
    std::string Text() const;
    // Empties the field.
    void Clear();
    void SetPlaceholder(std::string_view placeholder);
    void SetEditable(bool editable);
    void SetBordered(bool bordered);
    void SetFont(const FontSpec& font);
    void SetTextColour(std::uint32_t packed);
    void SetPlaceholderColour(std::uint32_t packed);
    void SetBackgroundColour(std::uint32_t packed);
    // One-line fields.
    void SetAlignment(TextAlignment alignment);

    // Selects the characters from the start up to `end` (all of them when `end` is past the text); one-line fields.
    void SelectFromStart(std::size_t end);
    // The caret in characters from the start: the selection's start while there is a selection. One-line fields; 0
    // for others.
    std::size_t CursorPosition() const;
    // Puts the caret before the character at `position` (at the end when past it) and selects nothing; one-line fields.
    void SetCursorPosition(std::size_t position);
    // Puts the caret after the last character and selects nothing; any field.
    void MoveCaretToEnd();
    // Escape in a one-line field; without an action the key goes on to the field's superview.
    void SetEscapeAction(std::function<void()> action);
    // Return (or keypad Enter) in the field.
    void SetReturnAction(std::function<void()> action);
    // Each change the user makes to the text.
    void SetChangeHandler(std::function<void()> handler);
    // Editing begins: the field takes the focus.
    void SetBeginEditingHandler(std::function<void()> handler);
    // Editing ends: the field loses the focus, or Return in a one-line field.
    void SetEndEditingHandler(std::function<void()> handler);

protected:
    // A one-line field on a native line editor of a subclass's kind.
    explicit TextField(LineFieldWidget* field);

    FieldBackend* backend() const { return IsAlive() ? backend_ : nullptr; }

private:
    explicit TextField(std::pair<QWidget*, FieldBackend*> field);

    FieldBackend* backend_;  // the native widget itself
};

}  // namespace vorlyn::platform::ui
