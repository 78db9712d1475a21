/*
 * Watches the mouse cursor over an X connection of its own and hands out its picture and position.
 * Open asks XFixes to report cursor changes on the root window; TakeChanged drains those events
 * into one flag, Image fetches the current picture as bytes, and Pointer asks the server for the
 * position. Once the connection is lost, these three return false or empty without touching the
 * display.
 */
#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_extension_lock.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/x11/x11_connection.h"

namespace vorlyn::platform {

namespace {

// Far beyond any real pointer; larger images are not trusted.
constexpr int kMaxCursorSide = 256;

}  // namespace

struct X11CursorSource::Impl {
    std::unique_ptr<X11Connection> connection;
    Display* display = nullptr;
    Window root = 0;
    int fixesEventBase = 0;
    // Starts true so the first TakeChanged reports a change before any event has come, which lets
    // a caller fetch the initial picture.
    bool changed = true;
};

X11CursorSource::X11CursorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11CursorSource::~X11CursorSource() = default;

std::unique_ptr<X11CursorSource> X11CursorSource::Open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    const X11ExtensionUse extensionUse;  // released before a failed open closes the display
    impl->connection = X11Connection::Open(displayName);
    if (!impl->connection) return nullptr;
    impl->display = impl->connection->display();
    impl->root = DefaultRootWindow(impl->display);
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // The first query also fills the event base that TakeChanged needs to recognise cursor events.
    if (!XFixesQueryExtension(impl->display, &impl->fixesEventBase, &errorBase) ||
        !XFixesQueryVersion(impl->display, &major, &minor) || major < 2) {
        return nullptr;
    }
    XFixesSelectCursorInput(impl->display, impl->root, XFixesDisplayCursorNotifyMask);
    // Waits until the server has handled the selection, so a connection that died meanwhile shows
    // up in the check below.
    XSync(impl->display, False);
    if (impl->connection->Lost()) return nullptr;
    return std::unique_ptr<X11CursorSource>(new X11CursorSource(std::move(impl)));
}

std::unique_ptr<X11CursorSource> X11CursorSource::OpenFromEnvironment() {
    const std::optional<std::string> name = DisplayNameFromEnvironment();
    return name ? Open(*name) : nullptr;
}

bool X11CursorSource::TakeChanged() {
    Impl& s = *impl_;
    if (s.connection->Lost()) return false;
    const X11ExtensionUse extensionUse;
    // XNextEvent blocks on an empty queue, so XPending guards each read. Several cursor changes
    // between two calls collapse into one true result.
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == s.fixesEventBase + XFixesCursorNotify) s.changed = true;
    }
    const bool changed = s.changed;
    s.changed = false;
    return changed;
}

std::optional<CursorImage> X11CursorSource::Image() {
    Impl& s = *impl_;
    if (s.connection->Lost()) return std::nullopt;
    const X11ExtensionUse extensionUse;
    XFixesCursorImage* image = XFixesGetCursorImage(s.display);
    if (image == nullptr) return std::nullopt;
    std::unique_ptr<XFixesCursorImage, decltype(&XFree)> owned(image, &XFree);
    // Zero sides must be refused here, since the hotspot clamp below subtracts one from them
    // unsigned.
    if (image->width == 0 || image->height == 0 || image->width > kMaxCursorSide || image->height > kMaxCursorSide ||
        image->pixels == nullptr) {
        return std::nullopt;
    }
    CursorImage result;
    result.width = image->width;
    result.height = image->height;
    // Keeps the hotspot inside the picture: with a width of 32, an xhot of 40 becomes 31.
    result.hotX = static_cast<std::uint16_t>(std::min<unsigned>(image->xhot, image->width - 1u));
    result.hotY = static_cast<std::uint16_t>(std::min<unsigned>(image->yhot, image->height - 1u));
    const std::size_t count = std::size_t{image->width} * image->height;
    result.pixels.resize(count * 4);
    // Each pixel is premultiplied ARGB in the low 32 bits of an unsigned long; little-endian that is B, G, R, A.
    for (std::size_t i = 0; i < count; ++i) {
        // The cast drops the upper half where unsigned long has 64 bits. For example, 0x80402010
        // is stored as 10, 20, 40, 80 in hex.
        const auto argb = static_cast<std::uint32_t>(image->pixels[i]);
        result.pixels[i * 4 + 0] = static_cast<std::uint8_t>(argb);
        result.pixels[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
        result.pixels[i * 4 + 2] = static_cast<std::uint8_t>(argb >> 16);
        result.pixels[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
    return result;
}

std::optional<std::pair<double, double>> X11CursorSource::Pointer() {
    Impl& s = *impl_;
    if (s.connection->Lost()) return std::nullopt;
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen than this root. The position returned is in
    // root coordinates, not relative to a monitor.
    if (!XQueryPointer(s.display, s.root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return std::nullopt;
    }
    return std::pair<double, double>{rootX, rootY};
}

bool X11CursorSource::Lost() const { return impl_->connection->Lost(); }

}  // namespace vorlyn::platform
