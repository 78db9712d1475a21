#pragma once

class QWidget;

namespace vorlyn::platform::ui {

// Asks the window manager to show the top-level window on every virtual desktop (sticky, desktop 0xFFFFFFFF). An
// unmapped window carries the wish in its own properties for its next mapping; a mapped one asks the window manager.
// Only where the display is an X server; elsewhere nothing.
void ShowOnAllDesktops(QWidget& window);

}  // namespace vorlyn::platform::ui
