#pragma once

class QWidget;

namespace vorlyn::platform::ui {

// Keeps a window's taskbar entry off (or lets it back) through the window manager's skip-taskbar state. Only
// where the display is an X server; elsewhere nothing.
void SetSkipsTaskbar(QWidget& window, bool skip);

}  // namespace vorlyn::platform::ui
