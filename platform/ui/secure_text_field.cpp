#include "platform/ui/secure_text_field.h"

#include <QKeyEvent>
#include <algorithm>

#include "platform/ui/field_backend.h"

namespace vorlyn::platform::ui {

namespace {

bool IsRefusedShortcut(QKeyEvent& event) {
    return event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) ||
           event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo);
}

class SecureFieldWidget final : public LineFieldWidget {
public:
    SecureFieldWidget() {
        setEchoMode(QLineEdit::Password);
        setContextMenuPolicy(Qt::NoContextMenu);
        setDragEnabled(false);
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

    ~SecureFieldWidget() override { Wipe(); }

    void SetFieldText(const QString& text) override {
        Wipe();
        setText(text);
    }

protected:
    bool event(QEvent* event) override {
        // Claims the refused shortcuts, so no application shortcut acts on them either.
        if (event->type() == QEvent::ShortcutOverride && IsRefusedShortcut(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return LineFieldWidget::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (IsRefusedShortcut(*event)) return event->accept();
        LineFieldWidget::keyPressEvent(event);
    }

private:
    // The text the field hands out shares its storage with the field's own; overwriting it in place
    // overwrites the field's copy.
    void Wipe() {
        QString current = text();
        if (!current.isEmpty()) std::fill_n(const_cast<QChar*>(current.constData()), current.size(), QChar(u'\0'));
        current = QString();
        // Setting the text, unlike clearing it, also drops the edit history with its characters.
        setText(QString());
    }
};

}  // namespace

SecureTextField::SecureTextField() : TextField(new SecureFieldWidget()) {}

}  // namespace vorlyn::platform::ui
