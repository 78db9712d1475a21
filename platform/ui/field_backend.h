/*
 * Puts a one-line and a wrapping Qt editor behind one interface, so a text field can use either
 * without knowing which it has. Calls go down through the virtual methods, which forward to the
 * editor's own setters; notifications come back through the public handlers member, which the
 * owner fills in.
 */
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <functional>

namespace vorlyn::platform::ui {

// Any of these may be left empty. In LineFieldWidget an empty escapeAction also leaves Escape to
// QLineEdit's own handling.
struct FieldHandlers {
    std::function<void()> returnAction;
    std::function<void()> changed;
    std::function<void()> beginEditing;
    std::function<void()> endEditing;
    std::function<void()> escapeAction;
};

// What a text field asks of its native widget, a one-line or a wrapping editor.
class FieldBackend {
public:
    virtual QString FieldText() const = 0;
    // The editors differ here: setText does not emit the signal behind the changed handler, while
    // setPlainText does unless the caller blocks the widget's signals.
    virtual void SetFieldText(const QString& text) = 0;
    virtual void SetPlaceholder(const QString& placeholder) = 0;
    virtual void SetEditable(bool editable) = 0;
    virtual void SetBordered(bool bordered) = 0;

    FieldHandlers handlers;

protected:
    // Protected and not virtual, so a backend cannot be deleted through this type; it has to be
    // destroyed as the widget it is.
    ~FieldBackend() = default;
};

class LineFieldWidget : public QLineEdit, public FieldBackend {
public:
    LineFieldWidget();

    QString FieldText() const override { return text(); }
    void SetFieldText(const QString& text) override { setText(text); }
    void SetPlaceholder(const QString& placeholder) override { setPlaceholderText(placeholder); }
    // Read-only rather than disabled, so the text can still be selected and copied.
    void SetEditable(bool editable) override { setReadOnly(!editable); }
    void SetBordered(bool bordered) override { setFrame(bordered); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

class WrappingFieldWidget final : public QPlainTextEdit, public FieldBackend {
public:
    WrappingFieldWidget();

    // Line breaks come back as '\n', including those made with Shift+Return.
    QString FieldText() const override { return toPlainText(); }
    void SetFieldText(const QString& text) override { setPlainText(text); }
    void SetPlaceholder(const QString& placeholder) override { setPlaceholderText(placeholder); }
    void SetEditable(bool editable) override { setReadOnly(!editable); }
    void SetBordered(bool bordered) override { setFrameShape(bordered ? QFrame::StyledPanel : QFrame::NoFrame); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // An input method is composing text (shown but not yet committed).
    bool Composing() const;
};

}  // namespace vorlyn::platform::ui
