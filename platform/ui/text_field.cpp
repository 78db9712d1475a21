/*
 * Implements a text field over one of two native editors, a single-line or a wrapping one, chosen
 * at construction. Content, flags and handlers go through the FieldBackend interface, while fonts
 * and colours are applied to the QWidget. Selection and caret methods cast to the concrete Qt
 * editor and convert between code points and UTF-16 units. Once the native widget is gone, setters
 * do nothing and getters return an empty or zero value.
 */
#include "platform/ui/text_field.h"

#include <QSignalBlocker>

#include "platform/ui/control_style.h"
#include "platform/ui/field_backend.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

// Characters count as code points; the editor counts UTF-16 units.
qsizetype UnitsOf(const QString& text, std::size_t characters) {
    // For an "a", an emoji outside the basic plane and a "b", the text has 4 units; 2 characters
    // give 1 + 2 = 3. A count past the end stops at the text's size.
    qsizetype units = 0;
    for (std::size_t chars = 0; chars < characters && units < text.size(); ++chars) {
        // A high surrogate in the last place has no partner and counts as one unit, so the result
        // cannot pass the end.
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    }
    return units;
}

std::size_t CharactersOf(const QString& text, qsizetype units) {
    // The reverse of UnitsOf: 3 units of that same text give 2 characters. An offset of 2, in the
    // middle of the pair, also gives 2, because a character once started is counted whole.
    std::size_t characters = 0;
    for (qsizetype at = 0; at < units && at < text.size(); ++characters) {
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
    }
    return characters;
}

// Returns one object as two base pointers. The conversion is done here, where the concrete type is
// known, because the two base addresses may differ.
template <typename FieldWidget>
std::pair<QWidget*, FieldBackend*> MakeField() {
    auto* field = new FieldWidget();
    return {field, field};
}

}  // namespace

// Zero or a negative count also gives a one-line field.
TextField::TextField(int maximumLines)
    : TextField(maximumLines > 1 ? MakeField<WrappingFieldWidget>() : MakeField<LineFieldWidget>()) {}

TextField::TextField(std::pair<QWidget*, FieldBackend*> field) : Widget(field.first), backend_(field.second) {}

TextField::TextField(LineFieldWidget* field) : Widget(field), backend_(field) {}

void TextField::SetText(std::string_view text) {
    if (FieldBackend* field = backend()) {
        // A change notification is for the user's edits only.
        const QSignalBlocker blocker(native());
        field->SetFieldText(ToQString(text));
    }
}

std::string TextField::Text() const {
    const FieldBackend* field = backend();
    return field != nullptr ? FromQString(field->FieldText()) : std::string();
}

// Going through SetText keeps the change handler from running.
void TextField::Clear() { SetText({}); }

void TextField::SetPlaceholder(std::string_view placeholder) {
    if (FieldBackend* field = backend()) field->SetPlaceholder(ToQString(placeholder));
}

void TextField::SetEditable(bool editable) {
    if (FieldBackend* field = backend()) field->SetEditable(editable);
}

void TextField::SetBordered(bool bordered) {
    if (FieldBackend* field = backend()) field->SetBordered(bordered);
}

void TextField::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void TextField::SetTextColour(std::uint32_t packed) {
    if (IsAlive()) ApplyTextColour(*native(), packed);
}

void TextField::SetPlaceholderColour(std::uint32_t packed) {
    if (IsAlive()) ApplyPlaceholderColour(*native(), packed);
}

void TextField::SetBackgroundColour(std::uint32_t packed) {
    if (IsAlive()) ApplyBackgroundColour(*native(), packed);
}

void TextField::SetAlignment(TextAlignment alignment) {
    // The cast gives null for a wrapping field as well as for a null pointer, so both are left
    // alone.
    auto* line = dynamic_cast<QLineEdit*>(native());
    if (line == nullptr) return;
    const Qt::Alignment horizontal = alignment == TextAlignment::Centre ? Qt::AlignHCenter
                                     : alignment == TextAlignment::Right ? Qt::AlignRight
                                                                         : Qt::AlignLeft;
    // Qt replaces the whole alignment, so the vertical part has to be given again.
    line->setAlignment(horizontal | Qt::AlignVCenter);
}

void TextField::SelectFromStart(std::size_t end) {
    auto* line = dynamic_cast<QLineEdit*>(native());
    if (line == nullptr) return;
    line->setSelection(0, UnitsOf(line->text(), end));
}

std::size_t TextField::CursorPosition() const {
    const auto* line = dynamic_cast<const QLineEdit*>(native());
    if (line == nullptr) return 0;
    // The caret may stand at either end of a selection, so the start is asked for explicitly.
    return CharactersOf(line->text(), line->hasSelectedText() ? line->selectionStart() : line->cursorPosition());
}

void TextField::SetCursorPosition(std::size_t position) {
    auto* line = dynamic_cast<QLineEdit*>(native());
    if (line != nullptr) line->setCursorPosition(UnitsOf(line->text(), position));
}

void TextField::MoveCaretToEnd() {
    if (auto* line = dynamic_cast<QLineEdit*>(native())) {
        // False means that the selection is not extended, so an existing one is dropped;
        // moveCursor below does the same by default.
        line->end(false);
    } else if (auto* text = dynamic_cast<QPlainTextEdit*>(native())) {
        text->moveCursor(QTextCursor::End);
    }
}

void TextField::SetEscapeAction(std::function<void()> action) {
    if (FieldBackend* field = backend()) field->handlers.escapeAction = std::move(action);
}

void TextField::SetReturnAction(std::function<void()> action) {
    if (FieldBackend* field = backend()) field->handlers.returnAction = std::move(action);
}

void TextField::SetChangeHandler(std::function<void()> handler) {
    if (FieldBackend* field = backend()) field->handlers.changed = std::move(handler);
}

void TextField::SetBeginEditingHandler(std::function<void()> handler) {
    if (FieldBackend* field = backend()) field->handlers.beginEditing = std::move(handler);
}

void TextField::SetEndEditingHandler(std::function<void()> handler) {
    if (FieldBackend* field = backend()) field->handlers.endEditing = std::move(handler);
}

}  // namespace vorlyn::platform::ui
