#pragma once

// Follows the pointer events of every device of an X display (XInput 2 raw presses, wheel notches and motion on the
// root window) and tells for each whether an injector posted it (the XTEST device of the core pointer) or a person
// did (any other device).

#include <functional>
#include <memory>
#include <string>

namespace vorlyn::platform {

class X11PointerSourceWatch {
public:
    // Runs on the watch's own thread, once per event.
    using Listener = std::function<void(bool injected)>;

    // Null when the display cannot be opened or offers no XInput 2.0.
    static std::unique_ptr<X11PointerSourceWatch> Start(const std::string& displayName, Listener listener);
    // The display named by DISPLAY.
    static std::unique_ptr<X11PointerSourceWatch> Start(Listener listener);

    virtual ~X11PointerSourceWatch() = default;  // stops and joins the thread

protected:
    X11PointerSourceWatch() = default;
};

}  // namespace vorlyn::platform
