/*
 * Forwards each call to a Qt check box that the constructor makes and hands to the Widget base.
 * Calls test IsAlive first, so once the native control is gone setters do nothing, the title reads
 * empty and the box reads unchecked.
 */
#include "platform/ui/checkbox.h"

#include <QCheckBox>

#include "platform/ui/control_style.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

class CheckboxWidget final : public QCheckBox {
public:
    explicit CheckboxWidget(const QString& title) : QCheckBox(title) {
        // Uses clicked and not toggled, because setChecked does not emit clicked: SetChecked from
        // code therefore never runs the action.
        QObject::connect(this, &QCheckBox::clicked, this, [this](bool checked) {
            if (action) action(checked);
        });
    }

    std::function<void(bool)> action;
};

// Valid because the constructor passes the base a CheckboxWidget; callers check IsAlive before
// dereferencing.
CheckboxWidget& Box(QWidget* native) { return static_cast<CheckboxWidget&>(*native); }

}  // namespace

Checkbox::Checkbox(std::string_view title) : Widget(new CheckboxWidget(ToQString(title))) {}

void Checkbox::SetTitle(std::string_view title) {
    if (IsAlive()) Box(native()).setText(ToQString(title));
}

std::string Checkbox::Title() const { return IsAlive() ? Box(native()).text().toStdString() : std::string(); }

void Checkbox::SetChecked(bool checked) {
    if (IsAlive()) Box(native()).setChecked(checked);
}

bool Checkbox::IsChecked() const { return IsAlive() && Box(native()).isChecked(); }

void Checkbox::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void Checkbox::SetTextColour(std::uint32_t packed) {
    if (IsAlive()) ApplyTextColour(*native(), packed);
}

void Checkbox::SetAction(std::function<void(bool)> action) {
    if (IsAlive()) Box(native()).action = std::move(action);
}

}  // namespace vorlyn::platform::ui
