#pragma once

#include <functional>
#include <optional>

#include "platform/ui/geometry.h"

namespace vorlyn::platform::ui {

// The main screen's area for windows (without panels and docks), in screen coordinates (origin top left of the
// virtual screen); nullopt while the system reports no screen. Main thread.
std::optional<ViewRect> MainScreenVisibleFrame();

// While it lives, `changed` runs on the main thread whenever screens come, go or change their geometry. Any number
// of watches may live at once. Main thread.
class ScreenChangeWatch {
public:
    explicit ScreenChangeWatch(std::function<void()> changed);
    ~ScreenChangeWatch();
    ScreenChangeWatch(const ScreenChangeWatch&) = delete;
    ScreenChangeWatch& operator=(const ScreenChangeWatch&) = delete;

private:
    int id_;
};

// One replaceable watch: `changed` runs as above until it is replaced (an empty function stops the watching).
// Main thread.
void WatchScreenChanges(std::function<void()> changed);

}  // namespace vorlyn::platform::ui
