#pragma once

// libXext keeps, for each extension, one list of per-display records shared by every display of the process, and
// looks at the record it used last without taking a lock. Closing a display frees that display's records, so a
// close must never overlap an extension call on another display: extension calls (and event reads, which convert
// extension events through the same records) hold X11ExtensionUse, and displays are closed only by
// CloseX11Display. A scope holding X11ExtensionUse must neither close a display nor take X11ExtensionUse again.

#include <X11/Xlib.h>

namespace vorlyn::platform {

class X11ExtensionUse {
public:
    X11ExtensionUse();
    ~X11ExtensionUse();
    X11ExtensionUse(const X11ExtensionUse&) = delete;
    X11ExtensionUse& operator=(const X11ExtensionUse&) = delete;
};

// XCloseDisplay once no extension call runs on any display; a waiting close goes before new extension calls.
void CloseX11Display(Display* display);

}  // namespace vorlyn::platform
