/*
 * Decides which presses count as a request for the menu and fetches that menu from the provider,
 * treating an empty provider like one that returns null: nothing opens.
 */
#include "calls/cameracard/card_context_menu.h"

namespace vorlyn::remotecamera {

bool IsContextClick(const platform::ui::MouseEvent& event) {
    // Either modifier is enough; a right press yields false here.
    return event.button == platform::ui::MouseButton::Left &&
           (event.modifiers & (platform::ui::kModifierControl | platform::ui::kModifierCommand)) != 0;
}

void PopUpCardMenu(const CardMenuProvider& provider, platform::ui::View& view, platform::ui::ViewPoint location) {
    if (platform::ui::Menu* menu = CardMenu(provider)) menu->PopUp(view, location);
}

platform::ui::Menu* CardMenu(const CardMenuProvider& provider) { return provider ? provider() : nullptr; }

}  // namespace vorlyn::remotecamera
