/*
 * Builds a desktop whose every pixel can be computed, and keeps a model of it beside the real one.
 * Each change goes to the server, is synchronised, and is then recorded in windows_ or published_,
 * so Expected can answer from the model without reading the screen. Window contents come from
 * background pixmaps, which the server repaints itself, so no event loop is needed. The model
 * holds as long as the windows are changed through this class.
 */
#include "tests/support/x11_desktop.h"

#include <algorithm>
#include <ranges>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn::test {

namespace {

// A pixmap of the screen's depth showing `seed`'s pattern.
Pixmap PatternPixmap(Display* display, int width, int height, int seed) {
    const ::Window root = DefaultRootWindow(display);
    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = DesktopPattern(x, y, seed);
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                 static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, width * 4);
    // Declares the pixel words as stored lowest byte first, which is how a little-endian machine
    // lays out the vector; Xlib converts if the server wants another order.
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    return pixmap;
}

// Publishes the root's background the way desktops do.
void SetRootPixmapProperty(Display* display, Pixmap pixmap) {
    const Atom atom = XInternAtom(display, "_XROOTPMAP_ID", False);
    // Xlib takes format 32 data as an array of longs, whatever their size in memory, so the
    // address of a Pixmap fits as it is.
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
}

}  // namespace

// Each channel wraps at 256 and mixes x, y and seed with different weights, so a shifted picture
// or a wrong seed shows up as wrong colours. For (10, 2) with seed 1, red is 30 + 2 + 71 = 0x67,
// green is 10 ^ 39 = 0x2D and blue is 10 + 14 + 113 = 0x89, giving 0x672D89.
std::uint32_t DesktopPattern(int x, int y, int seed) {
    const auto r = static_cast<std::uint32_t>(x * 3 + y + seed * 71) & 0xFF;
    const auto g = static_cast<std::uint32_t>((y * 5) ^ (x + seed * 29)) & 0xFF;
    const auto b = static_cast<std::uint32_t>(x + y * 7 + seed * 113) & 0xFF;
    return r << 16 | g << 8 | b;
}

void X11Desktop::SetRootBackground(int width, int height) {
    Display* display = connection_;
    const Pixmap pixmap = PatternPixmap(display, width, height, 0);
    XSetWindowBackgroundPixmap(display, DefaultRootWindow(display), pixmap);
    SetRootPixmapProperty(display, pixmap);
    // Setting a background does not repaint what is already shown; clearing the window does.
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
    published_ = true;
}

void X11Desktop::UnpublishRootBackground() {
    XDeleteProperty(connection_, DefaultRootWindow(connection_), XInternAtom(connection_, "_XROOTPMAP_ID", False));
    XSync(connection_, False);
    published_ = false;
}

unsigned long X11Desktop::AddWindow(int x, int y, int width, int height, int seed) {
    Display* display = connection_;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing or placing the window, so it stays where the model says.
    // The border width of 0 below likewise puts the first pattern pixel exactly at (x, y).
    attributes.override_redirect = True;
    attributes.background_pixmap = PatternPixmap(display, width, height, seed);
    const ::Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    windows_.push_back(Window{window, x, y, width, height, seed, {}});
    return window;
}

// The window must come from AddWindow, as its entry is used directly. Moving leaves the stacking
// alone, so the entry keeps its place in the list.
void X11Desktop::Move(unsigned long window, int x, int y) {
    XMoveWindow(connection_, window, x, y);
    XSync(connection_, False);
    const auto found = std::ranges::find(windows_, window, &Window::id);
    found->x = x;
    found->y = y;
}

void X11Desktop::Remap(unsigned long window) {
    XUnmapWindow(connection_, window);
    XMapRaised(connection_, window);
    XSync(connection_, False);
    const auto found = std::ranges::find(windows_, window, &Window::id);
    // Copied before the erase, which invalidates the iterator; appending the copy then mirrors
    // XMapRaised, as the end of the list is the front.
    Window moved = *found;
    moved.painted.clear();
    windows_.erase(found);
    windows_.push_back(moved);
}

void X11Desktop::Fill(unsigned long window, int x, int y, int width, int height, std::uint32_t rgb) {
    GC gc = XCreateGC(connection_, window, 0, nullptr);
    XSetForeground(connection_, gc, rgb);
    XFillRectangle(connection_, window, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(connection_, gc);
    XSync(connection_, False);
    // Kept in painting order and in window coordinates, so the record stays right when the window
    // moves and later paint can cover earlier paint.
    std::ranges::find(windows_, window, &Window::id)->painted.push_back(Painted{x, y, width, height, rgb});
}

// Walks the windows front to back and lets the first visible one that contains the point decide.
// With a 40 x 30 window at (100, 50), the point (105, 52) becomes (5, 2) inside it: the newest
// fill covering that spot wins, else the window's pattern there. The right and bottom edges are
// exclusive, so (140, 52) falls through to whatever lies behind.
std::uint32_t X11Desktop::Expected(int x, int y, const std::set<unsigned long>& hidden) const {
    for (const Window& window : windows_ | std::views::reverse) {
        if (hidden.contains(window.id)) continue;
        const int wx = x - window.x;
        const int wy = y - window.y;
        if (wx < 0 || wy < 0 || wx >= window.width || wy >= window.height) continue;
        for (const Painted& paint : window.painted | std::views::reverse) {
            if (wx >= paint.x && wy >= paint.y && wx < paint.x + paint.width && wy < paint.y + paint.height) {
                return paint.rgb;
            }
        }
        return DesktopPattern(wx, wy, window.seed);
    }
    return published_ ? DesktopPattern(x, y, 0) : 0;
}

}  // namespace vorlyn::test
