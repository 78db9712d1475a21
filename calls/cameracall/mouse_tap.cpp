#include "calls/cameracall/mouse_tap.h"

#include <memory>

#include "calls/camera/camera_windows.h"
#include "platform/x11/x11_pointer_source_watch.h"

namespace vorlyn::remotecamera {

namespace {

// Never destroyed at exit: Shutdown stops the tap while the process still stands.
std::unique_ptr<platform::X11PointerSourceWatch>& MouseTap() {
    static auto* tap = new std::unique_ptr<platform::X11PointerSourceWatch>();
    return *tap;
}

}  // namespace

bool InstallMouseTap() {
    std::unique_ptr<platform::X11PointerSourceWatch>& tap = MouseTap();
    if (!tap) tap = platform::X11PointerSourceWatch::Start([](bool injected) { SetPanelIgnoresMouse(injected); });
    return tap != nullptr;
}

void RemoveMouseTap() { MouseTap().reset(); }

}  // namespace vorlyn::remotecamera
