/*
 * Adds or removes the skip-taskbar state of an X11 window. A visible window's change is sent as a
 * client message to the root window; a hidden one gets the atom appended to its own property,
 * which keeps states already listed there.
 */
#include "platform/ui/taskbar_state.h"

#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vorlyn::platform::ui {

namespace {
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
}  // namespace

void SetSkipsTaskbar(QWidget& window, bool skip) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Null on a platform other than X11, such as Wayland.
    if (x11 == nullptr || x11->display() == nullptr) return;
    Display* display = x11->display();
    const Window id = static_cast<Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (window.isVisible()) {
        // A mapped window's state belongs to the window manager: ask it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = skip ? kNetWmStateAdd : kNetWmStateRemove;
        // data.l[2] stays zero from the initialiser, which means that no second state changes with
        // this one.
        event.xclient.data.l[1] = static_cast<long>(skipTaskbar);
        event.xclient.data.l[3] = 1;  // a normal application
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else if (skip) {
        // Before mapping the window sets its initial state itself.
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&skipTaskbar), 1);
    }
    // Xlib buffers requests, so without a flush this one could wait for a later call.
    XFlush(display);
}

}  // namespace vorlyn::platform::ui
