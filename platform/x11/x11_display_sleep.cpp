/*
 * Opens one X connection per hold, suspends the screen saver on it and keeps it in a map under a
 * number until it is released. Hold talks to the server outside the mutex, which covers only the
 * counter and the map. Release takes the entry out under the mutex, then resumes the saver and
 * closes the connection outside it.
 */
#include "platform/x11/x11_display_sleep.h"

#include <memory>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"

namespace vorlyn::platform {

namespace {

// Suspend arrived with version 1.1 of the extension; older servers would answer with an error.
bool CanSuspend(Display* display) {
    const X11ExtensionUse extensionUse;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XScreenSaverQueryExtension(display, &eventBase, &errorBase) &&
           XScreenSaverQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 1));
}

void Suspend(Display* display, bool suspend) {
    const X11ExtensionUse extensionUse;
    XScreenSaverSuspend(display, suspend ? True : False);
    // The suspension is in force once the server has processed the request.
    if (suspend) XSync(display, False);
}

// Suspend gives up its X11ExtensionUse on return, before CloseX11Display asks for the exclusive
// side of the same lock; one thread holding on to the first would wait forever for the second.
void EndHold(Display* display) {
    Suspend(display, false);
    CloseX11Display(display);
}

}  // namespace

X11DisplaySleep::~X11DisplaySleep() {
    for (const auto& [id, display] : held_) EndHold(display);
}

std::expected<std::uint32_t, int> X11DisplaySleep::Hold() {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    Display* display = name ? OpenUncountedX11Display(*name) : nullptr;
    if (display == nullptr) return std::unexpected(kAssertionNoDisplay);

    if (!CanSuspend(display)) {
        CloseX11Display(display);
        return std::unexpected(kAssertionNoScreenSaverSupport);
    }

    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // After 4294967295 the counter wraps to 0 and stays there, so no identifier is given out
        // twice.
        if (nextId_ != 0) id = nextId_++;
    }
    if (id == 0) {
        CloseX11Display(display);
        return std::unexpected(kAssertionIdsExhausted);
    }
    Suspend(display, true);
    std::lock_guard lock(mutex_);
    held_.emplace(id, display);
    return id;
}

bool X11DisplaySleep::Release(std::uint32_t id) {
    Display* display = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Of two calls with the same identifier only one gets the node, so a connection is closed
        // once.
        auto node = held_.extract(id);
        if (node.empty()) return false;
        display = node.mapped();
    }
    EndHold(display);
    return true;
}

void InstallX11DisplaySleep() {
    InstallDisplaySleepBlockerFactory([]() -> std::unique_ptr<DisplaySleepBlocker> {
        return std::make_unique<X11DisplaySleep>();
    });
}

}  // namespace vorlyn::platform
