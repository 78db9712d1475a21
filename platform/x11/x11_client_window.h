#pragma once

// A reparenting window manager puts each application window (its client) into a frame window of its own, a direct
// child of the root, and marks the client with WM_STATE. Whoever decides per application window (what to leave out
// of a capture) follows each top-level window to the client it frames. Xlib stays out of this header; windows are
// XIDs and the connection is Xlib's Display.

#include <vector>

struct _XDisplay;

namespace vorlyn::platform {

class X11ClientWindowFinder {
public:
    explicit X11ClientWindowFinder(_XDisplay* display);

    // The top-level window itself when it carries WM_STATE, else the nearest window inside it that does (searched
    // breadth-first, a bounded number of windows deep); 0 when there is none, as for a window no manager framed.
    unsigned long ClientOf(unsigned long topLevel);

private:
    bool HasWmState(unsigned long window) const;

    _XDisplay* display_;
    unsigned long wmState_;
    std::vector<unsigned long> queue_;  // reused from search to search
};

}  // namespace vorlyn::platform
