/*
 * Copies the current theme onto one window, so it must run again after a theme change.
 */
#include "app/ui/window_chrome.h"

#include "app/ui/theme.h"
#include "platform/ui/window.h"

namespace vorlyn::ui {

void ApplyWindowChrome(platform::ui::Window* window) {
    if (window == nullptr) return;
    window->SetDarkAppearance(IsDark());
    window->SetBackgroundColour(P()[kBg]);
}

}  // namespace vorlyn::ui
