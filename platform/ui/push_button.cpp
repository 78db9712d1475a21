/*
 * Wraps a native button that holds its own callback and key equivalent. A mouse click, a matching
 * key given to HandleKeyEquivalent and PerformClick all end in Qt's clicked signal, which runs the
 * callback. Once the native button is gone the setters do nothing, and SetKeyEquivalent returns
 * false.
 */
#include "platform/ui/push_button.h"

#include <QPushButton>
#include <optional>

#include "platform/ui/control_style.h"
#include "platform/ui/key_equivalent_target.h"
#include "platform/ui/key_mapping.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

class ButtonWidget final : public QPushButton, public KeyEquivalentTarget {
public:
    explicit ButtonWidget(const QString& title) : QPushButton(title) {
        // Qt turns this on for buttons in a dialog and lets Return press them; here Return is left
        // to the key equivalent.
        setAutoDefault(false);
        QObject::connect(this, &QPushButton::clicked, this, [this] {
            if (action) action();
        });
    }

    bool HandleKeyEquivalent(const KeyEvent& event) override {
        if (!equivalent) return false;
        // Keypad Enter has a key code of its own, so a button set to Return accepts it here,
        // provided the modifiers are equal.
        const bool enter = equivalent->keyCode == key::kReturn && event.keyCode == key::kKeypadEnter &&
                           equivalent->modifiers == event.modifiers;
        if (!Matches(*equivalent, event) && !enter) return false;
        // Qt's click does nothing on a disabled button, yet the key still counts as handled.
        click();
        return true;
    }

    std::function<void()> action;
    std::optional<KeyEquivalent> equivalent;
};

ButtonWidget& Button(QWidget* native) { return static_cast<ButtonWidget&>(*native); }

}  // namespace

PushButton::PushButton(std::string_view title) : Widget(new ButtonWidget(ToQString(title))) {}

void PushButton::SetTitle(std::string_view title) {
    if (IsAlive()) Button(native()).setText(ToQString(title));
}

std::string PushButton::Title() const { return IsAlive() ? FromQString(Button(native()).text()) : std::string(); }

void PushButton::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void PushButton::SetAction(std::function<void()> action) {
    if (IsAlive()) Button(native()).action = std::move(action);
}

bool PushButton::SetKeyEquivalent(std::string_view keys, unsigned modifiers) {
    if (!IsAlive()) return false;
    ButtonWidget& button = Button(native());
    if (keys.empty()) {
        button.equivalent.reset();
        return true;
    }
    // An unknown key also clears the equivalent set before; just the return value tells it from an
    // empty string.
    button.equivalent = ParseKeyEquivalent(keys, modifiers);
    return button.equivalent.has_value();
}

void PushButton::PerformClick() {
    if (IsAlive()) Button(native()).click();
}

}  // namespace vorlyn::platform::ui
