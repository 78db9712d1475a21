#pragma once

#include "platform/ui/events.h"

class QWidget;

namespace vorlyn::platform::ui {

// A native widget that may take a key press before the focused widget: a view's key equivalents, a button's.
class KeyEquivalentTarget {
public:
    virtual bool HandleKeyEquivalent(const KeyEvent& event) = 0;

protected:
    ~KeyEquivalentTarget() = default;
};

// Offers the event to the visible, enabled targets in `window` (a top-level widget), in creation order;
// true when one took it.
bool DispatchKeyEquivalent(QWidget* window, const KeyEvent& event);

}  // namespace vorlyn::platform::ui
