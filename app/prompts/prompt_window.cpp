/*
 * Creates the window that a prompt fills with its own content, placed on the main screen when
 * there is one.
 */
#include "app/prompts/prompt_window.h"

#include "app/ui/window_chrome.h"
#include "platform/ui/screens.h"

namespace vorlyn::macprompt {

std::unique_ptr<platform::ui::Window> MakePromptWindow(double width, double height, unsigned extraStyle) {
    platform::ui::ViewRect frame{0, 0, width, height};
    if (const auto visible = platform::ui::MainScreenVisibleFrame()) {
        // For a 470 by 176 panel on a 1440 by 900 visible frame at 0,0, x is 485 and y about 241.
        frame.x = visible->x + (visible->width - width) / 2;
        frame.y = visible->y + (visible->height - height) / 3;
    }
    auto window = std::make_unique<platform::ui::Window>(
        frame, platform::ui::kWindowTitled | platform::ui::kWindowClosable | extraStyle);
    window->SetLevel(platform::ui::WindowLevel::Floating);
    ui::ApplyWindowChrome(window.get());
    return window;
}

}  // namespace vorlyn::macprompt
