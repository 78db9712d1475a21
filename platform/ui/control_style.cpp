#include "platform/ui/control_style.h"

#include <QFont>
#include <QPalette>
#include <QWidget>
#include <algorithm>

#include "platform/ui/colour.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

void ApplyFont(QWidget& widget, const FontSpec& spec) {
    QFont font = widget.font();
    if (!spec.family.empty()) font.setFamily(ToQString(spec.family));
    if (spec.pointSize > 0) font.setPointSizeF(spec.pointSize);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight, 100, 900)));
    widget.setFont(font);
}

void ApplyTextColour(QWidget& widget, std::uint32_t packed) {
    QPalette palette = widget.palette();
    const QColor colour = ColourFromPacked(packed);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
    }
    widget.setPalette(palette);
}

void ApplyBackgroundColour(QWidget& widget, std::uint32_t packed) {
    QPalette palette = widget.palette();
    const QColor colour = ColourFromPacked(packed);
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

}  // namespace vorlyn::platform::ui
