/*
 * Shows a caller's picture through an Xlib connection of its own: Show checks the picture against
 * the screen, maps a full-screen window, draws once and hands the open connection to the returned
 * object.
 */
#include "tests/e2e/picture_window.h"

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlyn::test {

std::unique_ptr<PictureWindow> PictureWindow::Show(const std::string& display, const std::vector<std::uint8_t>& bgra) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return nullptr;
    const int screen = DefaultScreen(connection);
    const auto width = static_cast<unsigned>(DisplayWidth(connection, screen));
    const auto height = static_cast<unsigned>(DisplayHeight(connection, screen));
    // The copy and XPutImage below rely on four bytes per pixel, so a 1280 by 800 screen needs
    // exactly 4096000; another size or depth gives null.
    if (bgra.size() != std::size_t{width} * height * 4 || DefaultDepth(connection, screen) != 24) {
        XCloseDisplay(connection);
        return nullptr;
    }
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or framing the window.
    attributes.override_redirect = True;
    // Asks the server to keep the contents, as no Expose event is handled to redraw them.
    attributes.backing_store = Always;
    const Window window = XCreateWindow(connection, RootWindow(connection, screen), 0, 0, width, height, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackingStore, &attributes);
    XMapRaised(connection, window);
    XSync(connection, False);
    // Xlib frees the image's data with XDestroyImage.
    auto* data = static_cast<char*>(std::malloc(bgra.size()));
    std::memcpy(data, bgra.data(), bgra.size());
    XImage* image = XCreateImage(connection, DefaultVisual(connection, screen), 24, ZPixmap, 0, data, width, height,
                                 32, static_cast<int>(width * 4));
    XPutImage(connection, window, DefaultGC(connection, screen), image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);
    // Waits until the server has processed the drawing, so Show returns after it.
    XSync(connection, False);
    return std::unique_ptr<PictureWindow>(new PictureWindow(connection));
}

PictureWindow::~PictureWindow() { XCloseDisplay(static_cast<Display*>(connection_)); }

}  // namespace vorlyn::test
