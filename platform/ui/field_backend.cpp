/*
 * Connects two Qt editors to the same set of handlers. The one-line editor gets most of its
 * notifications from QLineEdit's signals; the wrapping editor has no signals for Return or focus,
 * so it overrides the key and focus events instead. Handlers are tested before each call, so an
 * unset one is skipped.
 */
#include "platform/ui/field_backend.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>

namespace vorlyn::platform::ui {

LineFieldWidget::LineFieldWidget() {
    QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
        if (handlers.returnAction) handlers.returnAction();
    });
    // textEdited is emitted for the user's edits but not for setText, so SetFieldText does not run
    // the changed handler.
    QObject::connect(this, &QLineEdit::textEdited, this, [this] {
        if (handlers.changed) handlers.changed();
    });
    // Qt emits this on Return as well as on loss of focus, and on Return it follows returnPressed,
    // so returnAction runs before endEditing.
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] {
        if (handlers.endEditing) handlers.endEditing();
    });
}

void LineFieldWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && handlers.escapeAction) {
        handlers.escapeAction();
        return event->accept();
    }
    // The Return action runs inside this call, through returnPressed; the lines below only mark
    // the event as handled.
    QLineEdit::keyPressEvent(event);
    // The editor lets Return go on to its parent; a field with a Return action has answered it.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && handlers.returnAction) event->accept();
}

void LineFieldWidget::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (handlers.beginEditing) handlers.beginEditing();
}

WrappingFieldWidget::WrappingFieldWidget() {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves to the next widget rather than inserting a tab character.
    setTabChangesFocus(true);
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Programmatic changes block signals (SetFieldText runs with them blocked by the field).
        if (handlers.changed) handlers.changed();
    });
}

bool WrappingFieldWidget::Composing() const {
    // Text being composed is kept in the layout of the cursor's block, not in the document, so
    // FieldText does not include it.
    const QTextLayout* layout = textCursor().block().layout();
    return layout != nullptr && !layout->preeditAreaText().isEmpty();
}

void WrappingFieldWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (Composing()) {
            // Return ends the composition: the input method commits what it shows.
            QGuiApplication::inputMethod()->commit();
            return event->accept();
        }
        // Plain Return is consumed even with no action set, so it never adds a line; Shift+Return
        // goes on to the editor, which breaks the line.
        if ((event->modifiers() & Qt::ShiftModifier) == 0) {
            if (handlers.returnAction) handlers.returnAction();
            return event->accept();
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void WrappingFieldWidget::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (handlers.beginEditing) handlers.beginEditing();
}

void WrappingFieldWidget::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (handlers.endEditing) handlers.endEditing();
}

}  // namespace vorlyn::platform::ui
