#include "platform/x11/x11_client_window.h"

#include <memory>

#include <X11/Xlib.h>

namespace vorlyn::platform {

namespace {

// A frame holds its client and a few decorations, a level or two down; anything bigger is not searched further.
constexpr std::size_t kMaxSearchedWindows = 256;

}  // namespace

X11ClientWindowFinder::X11ClientWindowFinder(Display* display)
    : display_(display), wmState_(XInternAtom(display, "WM_STATE", False)) {}

bool X11ClientWindowFinder::HasWmState(Window window) const {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Only whether the property exists matters: none of its contents is read.
    const int status = XGetWindowProperty(display_, window, wmState_, 0, 0, False, AnyPropertyType, &type, &format,
                                          &items, &remaining, &data);
    if (data != nullptr) XFree(data);
    return status == Success && type != None;
}

Window X11ClientWindowFinder::ClientOf(Window topLevel) {
    queue_.clear();
    queue_.push_back(topLevel);
    // A window that vanishes meanwhile fails its requests, which are only counted; its subtree is then empty.
    for (std::size_t next = 0; next < queue_.size(); ++next) {
        const Window window = queue_[next];
        if (HasWmState(window)) return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status listed = XQueryTree(display_, window, &root, &parent, &children, &count);
        std::unique_ptr<Window, decltype(&XFree)> owned(children, &XFree);
        if (!listed || children == nullptr) continue;
        for (unsigned int i = 0; i < count && queue_.size() < kMaxSearchedWindows; ++i) queue_.push_back(children[i]);
    }
    return 0;
}

}  // namespace vorlyn::platform
