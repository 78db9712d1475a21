/*
 * Prepares its window on the constructing thread, then leaves the X connection to a reader thread
 * that turns incoming events into RecordedXEvent entries. The constructor returns once the window
 * is mapped and the focus request has been processed, so input injected afterwards has a window to
 * arrive at. From then on the two sides share events_, guarded by mutex_, and the stop_ flag. If
 * the display cannot be opened no thread starts, and Open() reports it.
 */
#pragma once

// An X client for the injection tests: a window over the whole screen that has the keyboard focus and records
// every key, button and motion event it receives, with the keysym looked up when the event arrives.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::test {

// Fields that do not apply to the event's type stay zero, such as button for a key or keycode for
// a motion.
struct RecordedXEvent {
    int type = 0;
    unsigned int keycode = 0;
    unsigned long keysym = 0;
    unsigned int state = 0;
    unsigned int button = 0;
    int x = 0;  // root coordinates
    int y = 0;
};

// The character a keysym types: Latin-1 and Unicode keysyms as their code point, the Euro sign's own keysym too.
inline unsigned long KeysymCodePoint(unsigned long keysym) {
    // Unicode keysyms are 0x01000000 plus the code point, so 0x0101F600 gives 0x1F600. Latin-1
    // keysyms and the Euro sign's 0x20AC already equal their code points and pass through.
    if ((keysym & 0xFF000000) == 0x01000000) return keysym & 0x00FFFFFF;
    return keysym;
}

class X11EventRecorder {
public:
    explicit X11EventRecorder(const std::string& displayName) {
        display_ = XOpenDisplay(displayName.c_str());
        if (display_ == nullptr) return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        // Keeps a window manager from placing, resizing or holding back the window.
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        // X refuses the focus for a window that is not viewable, so the MapNotify has to come
        // first. StructureNotifyMask above is what makes it arrive.
        XEvent event;
        do XWindowEvent(display_, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Waits until the server has handled the focus request; False keeps events that are
        // already queued for the reader.
        XSync(display_, False);
        thread_ = std::thread([this] { Read(); });
    }

    // The reader must be joined before the connection it uses is closed. When idle it sees stop_
    // within about 20 ms.
    ~X11EventRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    bool Open() const { return display_ != nullptr; }

    std::vector<RecordedXEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Copies out and empties under one lock, so no event is lost or handed out twice between
    // calls.
    std::vector<RecordedXEvent> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<RecordedXEvent> OfType(int type) {
        std::vector<RecordedXEvent> found;
        for (const RecordedXEvent& event : Events()) {
            if (event.type == type) found.push_back(event);
        }
        return found;
    }

private:
    void Read() {
        const int fd = ConnectionNumber(display_);
        while (!stop_) {
            pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
            // XPending is asked first because Xlib may already have read events into its own
            // queue, where poll cannot see them. The 20 ms timeout lets the loop look at stop_
            // again.
            if (XPending(display_) == 0 && ::poll(&readable, 1, 20) <= 0) continue;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Note(event);
            }
        }
    }

    // The keysym at the first level of the key's first group as the server has it now (Xlib's own cache of the
    // layout can lag behind a burst of mapping changes).
    KeySym ServerKeysym(unsigned int keycode) {
        XkbDescPtr desc = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (desc == nullptr) return NoSymbol;
        const auto key = static_cast<KeyCode>(keycode);
        // Modifiers are not applied: Shift with a letter key gives the lowercase keysym, and Shift
        // shows in the recorded state. A key without groups has no entry to read.
        const KeySym keysym = XkbKeyNumGroups(desc, key) > 0 ? XkbKeySymEntry(desc, key, 0, 0) : NoSymbol;
        XkbFreeKeyboard(desc, 0, True);
        return keysym;
    }

    void Note(XEvent& event) {
        RecordedXEvent recorded{.type = event.type};
        switch (event.type) {
            // Sent to clients whatever their event mask; it updates Xlib's cache and is not
            // recorded.
            case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); return;
            case KeyPress:
            case KeyRelease:
                recorded.keycode = event.xkey.keycode;
                recorded.keysym = ServerKeysym(event.xkey.keycode);
                recorded.state = event.xkey.state;
                recorded.x = event.xkey.x_root;
                recorded.y = event.xkey.y_root;
                break;
            case ButtonPress:
            case ButtonRelease:
                recorded.button = event.xbutton.button;
                recorded.state = event.xbutton.state;
                recorded.x = event.xbutton.x_root;
                recorded.y = event.xbutton.y_root;
                break;
            case MotionNotify:
                recorded.state = event.xmotion.state;
                recorded.x = event.xmotion.x_root;
                recorded.y = event.xmotion.y_root;
                break;
            default: return;
        }
        // Locked just for the append, so the keysym request to the server does not hold up readers
        // of events_.
        std::lock_guard lock(mutex_);
        events_.push_back(recorded);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<RecordedXEvent> events_;
    std::thread thread_;
};

}  // namespace vorlyn::test
