#pragma once

// The card's menu opens from a right click or a Control-click anywhere on the card, its buttons included.

#include <functional>

#include "platform/ui/events.h"
#include "platform/ui/menu.h"
#include "platform/ui/view.h"

namespace vorlyn::remotecamera {

// Makes the card's menu afresh; null for none.
using CardMenuProvider = std::function<platform::ui::Menu*()>;

// A left click with the Control key (the Ctrl key, or the key the layer calls Control) held.
bool IsContextClick(const platform::ui::MouseEvent& event);

// Opens the provider's menu at the point of the view.
void PopUpCardMenu(const CardMenuProvider& provider, platform::ui::View& view, platform::ui::ViewPoint location);

// The provider's menu, for MenuForEvent.
platform::ui::Menu* CardMenu(const CardMenuProvider& provider);

}  // namespace vorlyn::remotecamera
