/*
 * Offers a key event to the widgets of one window that implement KeyEquivalentTarget, stopping at
 * the first that takes it.
 */
#include "platform/ui/key_equivalent_target.h"

#include <QWidget>

namespace vorlyn::platform::ui {

bool DispatchKeyEquivalent(QWidget* window, const KeyEvent& event) {
    if (window == nullptr) return false;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // findChildren also reaches into child dialogs, which are windows of their own; the
        // window() comparison leaves their widgets out.
        if (!child->isVisible() || !child->isEnabled() || child->window() != window) continue;
        auto* target = dynamic_cast<KeyEquivalentTarget*>(child);
        if (target != nullptr && target->HandleKeyEquivalent(event)) return true;
    }
    return false;
}

}  // namespace vorlyn::platform::ui
