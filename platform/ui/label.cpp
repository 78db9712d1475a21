/*
 * Wraps a QLabel: the constructor makes the native label and hands it to Widget, and the other
 * methods reach it again through native(). Each of them checks IsAlive first, so once the native
 * label is gone the setters do nothing and Text gives an empty string.
 */
#include "platform/ui/label.h"

#include <QLabel>

#include "platform/ui/control_style.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

QLabel& LabelOf(QWidget* native) { return static_cast<QLabel&>(*native); }

}  // namespace

Label::Label(std::string_view text) : Widget(new QLabel(ToQString(text))) {
    // Qt would otherwise guess the format, and a text such as "<b>x</b>" would show as a bold x.
    LabelOf(native()).setTextFormat(Qt::PlainText);
    LabelOf(native()).setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void Label::SetText(std::string_view text) {
    if (IsAlive()) LabelOf(native()).setText(ToQString(text));
}

std::string Label::Text() const { return IsAlive() ? FromQString(LabelOf(native()).text()) : std::string(); }

void Label::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void Label::SetTextColour(std::uint32_t packed) {
    if (IsAlive()) ApplyTextColour(*native(), packed);
}

void Label::SetAlignment(TextAlignment alignment) {
    if (!IsAlive()) return;
    const Qt::Alignment horizontal = alignment == TextAlignment::Centre ? Qt::AlignHCenter
                                     : alignment == TextAlignment::Right ? Qt::AlignRight
                                                                         : Qt::AlignLeft;
    // setAlignment replaces both directions at once, so the vertical centring has to be given
    // again with each horizontal choice.
    LabelOf(native()).setAlignment(horizontal | Qt::AlignVCenter);
}

void Label::SetWraps(bool wraps) {
    if (IsAlive()) LabelOf(native()).setWordWrap(wraps);
}

void Label::SetSelectable(bool selectable) {
    if (IsAlive()) {
        LabelOf(native()).setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    }
}

}  // namespace vorlyn::platform::ui
