/*
 * Makes a window appear on every X11 desktop through the window-manager properties _NET_WM_STATE
 * and _NET_WM_DESKTOP. ShowOnAllDesktops does nothing when Qt is not running on X11. For a visible
 * window it asks the window manager by message; for a hidden one it writes the properties itself,
 * to be read when the window is mapped.
 */
#include "platform/ui/all_desktops.h"

#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace vorlyn::platform::ui {

namespace {

constexpr long kNetWmStateAdd = 1;
constexpr long kEveryDesktop = 0xFFFFFFFF;
constexpr long kNormalApplication = 1;

void SendToWindowManager(Display* display, ::Window window, Atom type, long first, long second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[3] = kNormalApplication;
    // Sent to the root window with the substructure masks, because that is where a window manager
    // listens for such requests.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool HasAtom(Display* display, ::Window window, Atom property, Atom wanted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads at most 64 atoms. A missing property succeeds with format 0, so the format test
    // rejects it.
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

void ShowOnAllDesktops(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr) return;
    Display* display = x11->display();
    const ::Window id = static_cast<::Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    if (window.isVisible()) {
        // Here the second value is the source indication, while for the state message below it is
        // the atom to add.
        SendToWindowManager(display, id, desktop, kEveryDesktop, kNormalApplication);
        SendToWindowManager(display, id, state, kNetWmStateAdd, static_cast<long>(sticky));
    } else {
        // Qt keeps the atoms it finds in _NET_WM_STATE when it maps the window.
        if (!HasAtom(display, id, state, sticky)) {
            XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                            reinterpret_cast<const unsigned char*>(&sticky), 1);
        }
        // Xlib takes format-32 data as an array of long, even where long has 64 bits, so a 32-bit
        // variable would not do here.
        const long every = kEveryDesktop;
        XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&every), 1);
    }
    XFlush(display);
}

}  // namespace vorlyn::platform::ui
