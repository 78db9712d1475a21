#pragma once

// The X client on the host's screen of a session shown across two X servers: it draws what the test gives it and
// records the input it gets.
// Include after Qt and gtest: Xlib defines macros with common names.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn::viewer::onscreen {

// A window covering the host's screen: it shows what the test draws and notes the clicks and text it receives.
class HostClient {
public:
    static std::unique_ptr<HostClient> Open(const std::string& displayName, int width, int height) {
        Display* display = XOpenDisplay(displayName.c_str());
        if (display == nullptr) return nullptr;
        return std::unique_ptr<HostClient>(new HostClient(display, width, height));
    }
    ~HostClient() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // Packed BGRA pixels of the whole window (alpha ignored), kept as the window's background so that the server
    // repaints it itself whenever another window uncovers it.
    void Draw(const std::vector<std::uint8_t>& bgra) {
        const int screen = DefaultScreen(display_);
        std::vector<char> copy(bgra.begin(), bgra.end());
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, copy.data(),
                                     width_, height_, 32, width_ * 4);
        const Pixmap pixmap = XCreatePixmap(display_, window_, width_, height_, DefaultDepth(display_, screen));
        XPutImage(display_, pixmap, DefaultGC(display_, screen), image, 0, 0, 0, 0, width_, height_);
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(display_, window_, pixmap);
        XFreePixmap(display_, pixmap);
        XClearWindow(display_, window_);
        XSync(display_, False);
    }

    // One rectangle in a solid colour (0xRRGGBB) over what the window shows, until the next Draw or Fill.
    void Fill(int x, int y, int width, int height, unsigned long rgb) {
        const int screen = DefaultScreen(display_);
        XSetForeground(display_, DefaultGC(display_, screen), rgb);
        XFillRectangle(display_, window_, DefaultGC(display_, screen), x, y, unsigned(width), unsigned(height));
        XSync(display_, False);
    }

    // Takes the events that arrived: clicks and the text typed.
    void Poll() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ButtonPress) {
                clicks.push_back({event.xbutton.x, event.xbutton.y, event.xbutton.button});
            } else if (event.type == KeyPress) {
                char text[8] = {};
                KeySym keysym = 0;
                const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                typed.append(text, std::max(length, 0));
            }
        }
    }

    struct Click {
        int x, y;
        unsigned button;
    };
    std::vector<Click> clicks;
    std::string typed;

private:
    HostClient(Display* display, int width, int height) : display_(display), width_(width), height_(height) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.event_mask = ButtonPressMask | KeyPressMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width_, height_, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    Display* display_;
    int width_;
    int height_;
    ::Window window_ = 0;
};

}  // namespace vorlyn::viewer::onscreen
