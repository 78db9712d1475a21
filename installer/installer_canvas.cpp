/*
 * Paints a plain fill or an outlined card, as the constructor chose, and turns an unmodified
 * Return or Enter into the stored action.
 */
#include "installer/installer_canvas.h"

#include "platform/ui/draw/shapes.h"

namespace vorlyn::installer {

InstallerCanvas::InstallerCanvas(platform::ui::Color fill) : card_(false), fill_(fill) {}

InstallerCanvas::InstallerCanvas() : card_(true), fill_{255, 255, 255} {}

void InstallerCanvas::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    // Both forms repaint their full bounds, whatever part was reported dirty.
    if (!card_) {
        platform::ui::FillRect(*context, {0, 0, b.width, b.height}, fill_);
        return;
    }
    // The edge is 1 wide and centred on the outline, so the half-unit inset makes it cover 0 to 1
    // exactly. At width 616 the right edge runs along 615.5 and stays inside the bounds.
    const platform::ui::RectF shape{0.5, 0.5, b.width - 1, b.height - 1};
    platform::ui::FillRoundedRect(*context, shape, 12, fill_);
    platform::ui::StrokeRoundedRect(*context, shape, 12, {222, 222, 222}, 1);
}

bool InstallerCanvas::PerformKeyEquivalent(const platform::ui::KeyEvent& event) {
    namespace key = platform::ui::key;
    // False leaves the key to other handlers: with a modifier held, or on a canvas without an
    // action, such as the card.
    if (!returnAction_ || event.modifiers != 0) return false;
    if (event.keyCode != key::kReturn && event.keyCode != key::kKeypadEnter) return false;
    returnAction_();
    return true;
}

}  // namespace vorlyn::installer
