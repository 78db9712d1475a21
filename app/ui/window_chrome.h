#pragma once

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::ui {

// Gives a window the theme's look: the dark or light appearance for its native controls and the
// palette's background. A null window is left alone.
void ApplyWindowChrome(platform::ui::Window* window);

}  // namespace vorlyn::ui
