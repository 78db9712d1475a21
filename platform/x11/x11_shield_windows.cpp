/*
 * Makes black, borderless windows that cover a rectangle of the root window, are raised when
 * mapped and let the pointer through. The factory's maker opens one connection and checks it for
 * XFixes 2 and the Shape extension; the factory shares it with its windows, so a window can
 * outlive the factory. Xlib sends requests without waiting for their result, so success is judged
 * after an XSync from the connection's error count. Screen changes come from a ScreenWatch that
 * the factory owns.
 */
#include "platform/x11/x11_shield_windows.h"
#include "platform/x11/x11_extension_lock.h"

#include <limits>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_watch.h"

namespace vorlyn::platform {

namespace {

class X11ShieldWindow final : public ShieldWindow {
public:
    X11ShieldWindow(std::shared_ptr<X11Connection> connection, Window window)
        : connection_(std::move(connection)), window_(window) {}
    ~X11ShieldWindow() override {
        Display* display = connection_->display();
        XDestroyWindow(display, window_);
        // Waits until the server has handled the request, so the window is gone when the
        // destructor returns.
        XSync(display, False);
    }
    std::uint32_t WindowId() const override { return static_cast<std::uint32_t>(window_); }

private:
    std::shared_ptr<X11Connection> connection_;
    Window window_;
};

class X11ShieldWindowFactory final : public ShieldWindowFactory {
public:
    explicit X11ShieldWindowFactory(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

    std::vector<PixelRect> ScreenFrames() override { return CurrentScreenFrames(); }

    std::unique_ptr<ShieldWindow> MakeShield(const PixelRect& frame) override {
        // X carries window sizes as unsigned 16-bit numbers: 3840x2160 passes, while a width of 0
        // or 65536 is refused.
        if (frame.width <= 0 || frame.height <= 0 || frame.width > std::numeric_limits<std::uint16_t>::max() ||
            frame.height > std::numeric_limits<std::uint16_t>::max()) {
            return nullptr;
        }
        Display* display = connection_->display();
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        // Keeps the window manager from framing or placing the window, so it stays where `frame`
        // puts it.
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, screen);
        attributes.border_pixel = 0;
        const unsigned long errors = connection_->ErrorCount();
        const Window window =
            XCreateWindow(display, RootWindow(display, screen), frame.x, frame.y,
                          static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
        // An empty input shape: the pointer falls through to whatever lies beneath.
        {
            // Set while the window is still unmapped, so that it catches no click between
            // appearing and getting its shape.
            const X11ExtensionUse extensionUse;
            const XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
            XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, empty);
            XFixesDestroyRegion(display, empty);
        }
        XMapRaised(display, window);
        // Brings in the errors of the requests above; without it the count would be compared
        // before the server had answered.
        XSync(display, False);
        if (connection_->ErrorCount() != errors || connection_->Lost() ||
            window > std::numeric_limits<std::uint32_t>::max()) {
            // A window that failed part way is removed, unless the connection it would be removed
            // through is lost.
            if (!connection_->Lost()) XDestroyWindow(display, window);
            return nullptr;
        }
        return std::make_unique<X11ShieldWindow>(connection_, window);
    }

    void WatchScreens(std::function<void()> changed) override {
        // The old watch is stopped and joined first, so two never run at once; an empty function
        // just ends the watching.
        watch_.reset();
        if (changed) watch_ = std::make_unique<ScreenWatch>(std::move(changed));
    }

private:
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<ScreenWatch> watch_;
};

}  // namespace

std::unique_ptr<ShieldWindowFactory> MakeX11ShieldWindowFactory() {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    if (!name) return nullptr;
    std::shared_ptr<X11Connection> connection = X11Connection::Open(*name);
    if (!connection) return nullptr;
    const X11ExtensionUse extensionUse;  // released before a refused display closes
    Display* display = connection->display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Version 2 of XFixes brought the regions with which MakeShield empties the input shape.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 2 || !XShapeQueryExtension(display, &eventBase, &errorBase)) {
        return nullptr;
    }
    return std::make_unique<X11ShieldWindowFactory>(std::move(connection));
}

}  // namespace vorlyn::platform
