/*
 * Changes the font or colours of a native control by copying its current palette, replacing single
 * roles and setting it back, so that the roles not named keep their colours.
 */
#include "platform/ui/control_style.h"

#include <QFont>
#include <QPalette>
#include <QWidget>
#include <algorithm>

#include "platform/ui/colour.h"
#include "platform/ui/draw/qt_font.h"

namespace vorlyn::platform::ui {

void ApplyFont(QWidget& widget, const FontSpec& spec) {
    FontSpec resolved = spec;
    if (resolved.family.empty()) resolved.family = widget.font().family().toStdString();
    // A weight of 0 becomes 100 and 950 becomes 900.
    resolved.weight = std::clamp(resolved.weight, 100, 900);
    widget.setFont(ToQFont(resolved, &widget));
}

void ApplyTextColour(QWidget& widget, std::uint32_t packed) {
    QPalette palette = widget.palette();
    const QColor colour = ColourFromPacked(packed);
    // Input fields, labels and buttons draw their text with different roles, so all three are set.
    // The Disabled group is left alone, which keeps a disabled control's own text colour.
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
    }
    widget.setPalette(palette);
}

void ApplyPlaceholderColour(QWidget& widget, std::uint32_t packed) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::PlaceholderText, ColourFromPacked(packed));
    widget.setPalette(palette);
}

void ApplyBackgroundColour(QWidget& widget, std::uint32_t packed) {
    QPalette palette = widget.palette();
    const QColor colour = ColourFromPacked(packed);
    // Input fields paint their background from Base, other widgets from Window; the latter shows
    // on a child widget only with auto-fill on.
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

}  // namespace vorlyn::platform::ui
