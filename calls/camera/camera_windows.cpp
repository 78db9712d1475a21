#include "calls/camera/camera_windows.h"

#include <atomic>

#include "platform/mutex.h"
#include "platform/x11/x11_input_shape.h"

namespace vorlyn::remotecamera {

namespace {

std::atomic<bool> callPresent{false};

// The window and its input shape change together, so that the injecting thread and the pointer watch never apply
// their shapes in the opposite order of their decisions.
struct Panel {
    Mutex mutex;
    std::uint32_t window VORLYN_GUARDED_BY(mutex) = 0;
    bool ignoresMouse VORLYN_GUARDED_BY(mutex) = false;
    std::uint32_t emptiedWindow VORLYN_GUARDED_BY(mutex) = 0;  // the window whose input shape is empty now
};

Panel& ThePanel() {
    static Panel panel;
    return panel;
}

// Brings the window's input shape in line with the wish; nothing when it already is.
void ApplyLocked(Panel& panel) VORLYN_REQUIRES(panel.mutex) {
    if (panel.window == 0 || (panel.emptiedWindow == panel.window) == panel.ignoresMouse) return;
    platform::SetWindowInputPassThrough(panel.window, panel.ignoresMouse);
    panel.emptiedWindow = panel.ignoresMouse ? panel.window : 0;
}

}  // namespace

std::vector<std::uint32_t> WindowIds() {
    Panel& panel = ThePanel();
    const MutexLock lock(panel.mutex);
    if (panel.window == 0) return {};
    return {panel.window};
}

void SetPanelWindowNumber(std::uint32_t windowNumber) {
    Panel& panel = ThePanel();
    const MutexLock lock(panel.mutex);
    panel.window = windowNumber;
    ApplyLocked(panel);
}

void SetCallPresent(bool present) { callPresent.store(present); }

void SetPanelIgnoresMouse(bool ignore) {
    Panel& panel = ThePanel();
    const MutexLock lock(panel.mutex);
    if (panel.ignoresMouse == ignore) return;
    panel.ignoresMouse = ignore;
    ApplyLocked(panel);
}

bool PanelIgnoresMouse() {
    Panel& panel = ThePanel();
    const MutexLock lock(panel.mutex);
    return panel.ignoresMouse;
}

bool PostRemoteMouseEvent(const std::function<bool()>& post) {
    if (!callPresent.load()) return false;
    SetPanelIgnoresMouse(true);
    post();
    return true;
}

}  // namespace vorlyn::remotecamera
