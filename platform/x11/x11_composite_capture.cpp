/*
 * Captures one monitor with chosen windows left out, showing what lies beneath them. Open
 * redirects the root's children off-screen, so that each has a pixmap to read, and sets up shared
 * memory and damage reporting. Step then turns queued events into flags, rereads the window list
 * if the stack changed, collects the damage, composes the monitor in a canvas and copies or scales
 * that into a pool buffer. Canvas, scratch and flags are shared by successive frames without a
 * lock, so calls on one capture must not overlap.
 */
#include "platform/x11/x11_composite_capture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/x11/x11_client_window.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"
#include "platform/x11/x11_damage.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_frame_pacing.h"
#include "platform/x11/x11_monitor_watch.h"
#include "platform/x11/x11_shm_image.h"

namespace vorlyn::platform {

namespace {

// Bounds each side of the monitor and of the background picture. At 16384 x 16384 with 4 bytes a
// pixel a segment takes 1 GiB and a row 65536 bytes, so row sizes fit an int.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::size_t kCompositeMaxDirtyRects = 256;
constexpr std::uint32_t kCompositeMaxQueueDepth = 16;
// Far beyond any real desktop; a longer list is not trusted.
constexpr unsigned int kCompositeMaxTopLevelWindows = 65536;
// Full alpha over zero colour in a little-endian BGRX word. CopyDrawable also uses it as a mask to
// set the alpha of copied pixels.
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

struct CompositeSwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

struct CompositeXImageDeleter {
    // Shared-memory images own only their header.
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using CompositeImageHandle = std::unique_ptr<XImage, CompositeXImageDeleter>;

// Adds in 64 bits, so a position plus a size cannot overflow. Rectangles that merely touch do not
// overlap: columns 0 to 99 and a neighbour starting at 100 give left = right = 100, hence nullopt.
// The result lies within both inputs, so the casts back lose nothing.
std::optional<PixelRect> Intersect(const PixelRect& a, const PixelRect& b) {
    const std::int64_t left = std::max(a.x, b.x);
    const std::int64_t top = std::max(a.y, b.y);
    const std::int64_t right = std::min(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::min(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return PixelRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

// Each extension is confirmed before its version is asked for. The event base is needed later:
// Step adds XDamageNotify to it to recognise damage events, whose number the server assigns at run
// time.
bool QueryCompositeExtensions(Display* display, int& damageEventBase) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XShmQueryExtension(display)) return false;
    if (!XCompositeQueryExtension(display, &eventBase, &errorBase)) return false;
    // Window pixmaps can be named from 0.2 on.
    if (!XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) return false;
    if (!XDamageQueryExtension(display, &damageEventBase, &errorBase) ||
        !XDamageQueryVersion(display, &major, &minor) || major < 1) {
        return false;
    }
    // Region objects, which carry the damage rectangles here, need XFixes 2.
    return XFixesQueryExtension(display, &eventBase, &errorBase) && XFixesQueryVersion(display, &major, &minor) &&
           major >= 2;
}

// One top-level window as the composition sees it.
struct TopLevel {
    Window id = 0;
    Window client = 0;  // the application window it frames (itself when unframed); 0 when none is marked
    PixelRect outer;  // root pixels, border included
    // Kept apart from outer because window damage is counted from inside the border, while the
    // pixmap starts at the border's corner.
    int border = 0;
    // Depth and visual can differ from window to window, so CopyDrawable takes them from here and
    // not from the root.
    int depth = 0;
    Visual* visual = nullptr;
    bool excluded = false;
    Damage damage = 0;  // none for excluded windows
    Pixmap pixmap = 0;  // its off-screen picture; none for excluded windows
};

}  // namespace

// Tests on a connection of its own that is closed on return. It proves only that the extensions
// exist; Open can still fail over the monitor, the pixel format or the redirection.
bool CompositeCaptureAvailable(const std::string& displayName) {
    std::unique_ptr<X11Connection> connection = X11Connection::Open(displayName);
    if (!connection) return false;
    const X11ExtensionUse extensionUse;  // released before the display closes
    int damageEventBase = 0;
    return QueryCompositeExtensions(connection->display(), damageEventBase);
}

// The connection is the first member and therefore the last destroyed, after the members that work
// with its Display. The display pointer is borrowed from it and must not be closed separately.
struct X11CompositeCapture::Impl {
    std::unique_ptr<X11Connection> connection;
    Display* display = nullptr;
    Window root = 0;
    int damageEventBase = 0;
    Atom rootPixmapAtom = 0;
    Damage rootDamage = 0;
    XserverRegion region = 0;
    PixelRect monitor;
    X11MonitorWatch monitorWatch;
    std::shared_ptr<PixelBufferPool> pool;
    // The monitor as composed, and the scratch the server writes window pictures into.
    std::unique_ptr<ShmSegment> canvasSegment;
    // An image made by XShmCreateImage keeps a raw pointer to this structure, so it has a fixed
    // heap address and is declared before the image, to be destroyed after it.
    std::unique_ptr<XShmSegmentInfo> canvasInfo;
    CompositeImageHandle canvasImage;
    std::unique_ptr<ShmSegment> scratchSegment;
    std::unique_ptr<XShmSegmentInfo> scratchInfo;
    // Null when the stream has the monitor's own size; Step then copies the canvas unscaled.
    std::unique_ptr<SwsContext, CompositeSwsContextDeleter> scaler;

    // The ids may name a top-level window or the client inside a frame; ReadWindows tests both.
    std::unordered_set<std::uint32_t> excluded;
    std::optional<X11ClientWindowFinder> clients;
    std::vector<TopLevel> windows;  // back to front
    // Holds damage ids from events, not window ids. TakeDamage asks the server only about these,
    // which spares a round trip for every window that did not change.
    std::unordered_set<Damage> damagedWindows;
    // Windows mapped, unmapped or reconfigured since the list was read: the server gave them a new pixmap.
    std::unordered_set<Window> newPixmaps;
    // Windows mapped since the list was read: a window manager marks the client it frames as it maps the frame.
    std::unordered_set<Window> mappedSinceRead;
    // Starts true so that the first frame reads the window list.
    bool restack = true;
    // Every window's client is looked for again at the next read: a window was reparented (the client a frame was
    // found to hold may have left it) or the excluded windows changed.
    bool searchAllClients = true;
    // The next frame is reported without dirty rectangles, because a restack, a new background or
    // a new exclusion can change pixels that no damage covers. It stays set until a frame is
    // handed over.
    bool wholeFrame = true;
    FramePacing pacing;
    std::vector<PixelRect> rootRects;

    bool Lost() const { return connection->Lost(); }

    // XShmAttach has no reply, so a refusal shows up only as a higher error count once XSync has
    // waited for the server. The segment is marked removed only after the mapping has succeeded.
    // The returned structure must outlive the images made with it.
    std::optional<std::unique_ptr<XShmSegmentInfo>> AttachSegment(ShmSegment& segment) {
        auto info = std::make_unique<XShmSegmentInfo>();
        info->shmid = segment.id();
        info->shmaddr = reinterpret_cast<char*>(segment.data());
        info->readOnly = False;
        const unsigned long errors = connection->ErrorCount();
        XShmAttach(display, info.get());
        XSync(display, False);
        if (connection->ErrorCount() != errors || Lost()) return std::nullopt;
        segment.MarkRemoved();
        return info;
    }

    // The set holds 32-bit ids while Window is an unsigned long; a larger value is turned away
    // before the cast could make it match another window's id. 0 stands for no client and never
    // matches.
    bool IsExcluded(Window window) const {
        return window != 0 && window <= std::numeric_limits<std::uint32_t>::max() &&
               excluded.contains(static_cast<std::uint32_t>(window));
    }

    // Skips ids that are 0 and zeroes the rest, so ReadWindows can call it on entries whose ids
    // were already handed over to the new list.
    void Release(TopLevel& window) {
        if (window.damage != 0) XDamageDestroy(display, window.damage);
        if (window.pixmap != 0) XFreePixmap(display, window.pixmap);
        window.damage = 0;
        window.pixmap = 0;
    }

    // Rebuilds the list of viewable top-level windows, keeping what still fits of the previous one. A window manager's
    // frame is left out whole when the client it holds is.
    bool ReadWindows() {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // The server lists children from the bottom of the stack to the top, and Compose depends
        // on that order.
        const Status listed = XQueryTree(display, root, &rootReturn, &parent, &children, &count);
        std::unique_ptr<Window, decltype(&XFree)> owned(children, &XFree);
        // No children with a count of 0 is a valid empty desktop. A failure returns before the old
        // list is touched.
        if (!listed || (children == nullptr && count != 0) || count > kCompositeMaxTopLevelWindows) return false;

        std::unordered_map<Window, TopLevel> previous;
        // The map's copies take over the damage and pixmap ids, and the list is cleared at once so
        // that each id keeps one owner.
        for (TopLevel& window : windows) previous.emplace(window.id, window);
        windows.clear();
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // A window may vanish meanwhile; the failed request is only counted.
            if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
            // Input-only windows have no pixels, and the server names no pixmap for a window that
            // is not viewable.
            if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
            TopLevel window;
            window.id = children[i];
            window.border = attributes.border_width;
            // X reports the position of the border's outer corner but the size without the border:
            // a window 100 wide with a border of 2 becomes 104 wide here.
            window.outer = PixelRect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                                     attributes.height + 2 * attributes.border_width};
            window.depth = attributes.depth;
            window.visual = attributes.visual;
            const auto kept = previous.find(window.id);
            // The client search costs round trips per window, so a window keeps what was found for it, even none,
            // until it is mapped again or a window is reparented.
            const bool known = kept != previous.end() && !searchAllClients && !mappedSinceRead.contains(window.id);
            window.client = known ? kept->second.client : clients->ClientOf(window.id);
            window.excluded = IsExcluded(window.id) || IsExcluded(window.client);
            // When the exclusion has changed, nothing is carried over: a newly excluded window
            // loses its damage and pixmap in the release loop below, and one shown again gets new
            // ones.
            if (kept != previous.end() && kept->second.excluded == window.excluded) {
                TopLevel& old = kept->second;
                window.damage = std::exchange(old.damage, 0);
                // A named pixmap keeps the picture it had when the server replaced it.
                if (!newPixmaps.contains(window.id)) window.pixmap = std::exchange(old.pixmap, 0);
            }
            if (!window.excluded) {
                if (window.damage == 0) window.damage = XDamageCreate(display, window.id, XDamageReportNonEmpty);
                if (window.pixmap == 0) window.pixmap = XCompositeNameWindowPixmap(display, window.id);
            }
            windows.push_back(window);
        }
        // Ids still set here belong to windows that are gone, whose exclusion changed or whose
        // pixmap was replaced.
        for (auto& [id, old] : previous) Release(old);
        newPixmaps.clear();
        mappedSinceRead.clear();
        searchAllClients = false;
        // Brings in the errors of the requests above, such as naming the pixmap of a window that
        // has just vanished. Arriving later, they would raise the error count during Compose and
        // look like a failed read.
        XSync(display, False);
        return !Lost();
    }

    // Here y counts from the monitor's top, not the root's. Stepping by the monitor's width relies
    // on rows without padding, which Open checks.
    std::uint32_t* CanvasRow(std::int32_t y) const {
        return reinterpret_cast<std::uint32_t*>(canvasSegment->data()) + std::size_t(y) * monitor.width;
    }

    // The area is in root pixels and must lie inside the monitor, as nothing is clipped here. On a
    // monitor at x = 1920, an area at x = 2000 starts in column 80.
    void FillBlack(const PixelRect& area) {
        for (std::int32_t y = 0; y < area.height; ++y) {
            std::uint32_t* row = CanvasRow(area.y - monitor.y + y) + (area.x - monitor.x);
            std::fill_n(row, area.width, kOpaqueBlack);
        }
    }

    // Copies `area` (root pixels) of a drawable whose origin lies at `origin` into the canvas; false when the
    // server gives no 32-bit picture of it.
    bool CopyDrawable(Drawable drawable, int depth, Visual* visual, std::int32_t originX, std::int32_t originY,
                      const PixelRect& area) {
        // Only this header is made per call; the pixels go to the shared scratch segment. That
        // segment has room for the whole monitor, so any area clipped to the monitor fits.
        CompositeImageHandle image(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                          scratchInfo->shmaddr, scratchInfo.get(),
                                          static_cast<unsigned>(area.width), static_cast<unsigned>(area.height)));
        // The loop below reads tightly packed 32-bit words, so other layouts are refused before
        // the server writes anything.
        if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
            image->bytes_per_line != area.width * 4) {
            return false;
        }
        const unsigned long errors = connection->ErrorCount();
        // Turns root coordinates into the drawable's own: a window at x = 300 asked for an area at
        // x = 500 is read from x = 200.
        if (!XShmGetImage(display, drawable, image.get(), area.x - originX, area.y - originY, AllPlanes) ||
            connection->ErrorCount() != errors) {
            return false;
        }
        const auto* source = reinterpret_cast<const std::uint32_t*>(scratchSegment->data());
        for (std::int32_t y = 0; y < area.height; ++y) {
            std::uint32_t* row = CanvasRow(area.y - monitor.y + y) + (area.x - monitor.x);
            const std::uint32_t* from = source + std::size_t(y) * area.width;
            // The fourth byte of a 24-bit picture has no defined value, so it is forced to 255:
            // 0x00336699 becomes 0xFF336699.
            for (std::int32_t x = 0; x < area.width; ++x) row[x] = from[x] | kOpaqueBlack;
        }
        return true;
    }

    // The root's background picture as desktops publish it; none when they do not.
    std::optional<Pixmap> RootBackground() {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // A missing property or one of another type also returns Success, so the type, format and
        // item count are checked before the data is used.
        if (XGetWindowProperty(display, root, rootPixmapAtom, 0, 1, False, XA_PIXMAP, &type, &format, &items,
                               &remaining, &data) != Success) {
            return std::nullopt;
        }
        std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
        if (type != XA_PIXMAP || format != 32 || items != 1 || data == nullptr) return std::nullopt;
        Pixmap pixmap = 0;
        std::memcpy(&pixmap, data, sizeof pixmap);  // Xlib hands 32-bit items over as longs
        return pixmap;
    }

    void PaintBackground(const PixelRect& area) {
        const Pixmap background = RootBackground().value_or(None);
        Window pixmapRoot = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        // The property can outlive the pixmap it names. XGetGeometry fails on a stale id, and the
        // area is then simply black.
        const bool drawable = background != None && XGetGeometry(display, background, &pixmapRoot, &x, &y, &width,
                                                                  &height, &border, &depth) != 0;
        // Black goes down first, so the parts of the area that the picture does not reach still
        // cover the left-out window.
        FillBlack(area);
        if (!drawable) return;
        // Limiting the unsigned sizes first keeps the casts to a signed type from turning
        // negative.
        const PixelRect extent{0, 0, static_cast<std::int32_t>(std::min(width, kMaxSide)),
                               static_cast<std::int32_t>(std::min(height, kMaxSide))};
        if (const std::optional<PixelRect> covered = Intersect(area, extent)) {
            CopyDrawable(background, static_cast<int>(depth), DefaultVisual(display, DefaultScreen(display)), 0, 0,
                         *covered);
        }
    }

    // The screen as shown, then beneath every left-out window what it hides.
    bool Compose() {
        const unsigned long errors = connection->ErrorCount();
        // The root's picture includes its windows, the left-out ones too. Only the areas of those
        // are repainted below, so with none on the monitor this single read is the whole
        // composition.
        if (!XShmGetImage(display, root, canvasImage.get(), monitor.x, monitor.y, AllPlanes) ||
            connection->ErrorCount() != errors) {
            return false;
        }
        std::vector<PixelRect> hidden;
        for (const TopLevel& window : windows) {
            if (!window.excluded) continue;
            // Clipping to the monitor here keeps every later write inside the canvas.
            if (const std::optional<PixelRect> area = Intersect(window.outer, monitor)) hidden.push_back(*area);
        }
        for (const PixelRect& area : hidden) {
            // Nothing beneath the topmost window that covers the whole area can show.
            std::size_t first = windows.size();
            // Take A covering the area, then B left out, then small C on top. The scan starts at
            // 3, passes C and B and stops at A with first = 1; the decrement below makes it 0, A's
            // index. Ending at 0 without a stop means that no window covers the area.
            while (first > 0) {
                const TopLevel& window = windows[first - 1];
                if (!window.excluded && window.pixmap != 0 && Intersect(window.outer, area) == area) break;
                --first;
            }
            if (first == 0) {
                PaintBackground(area);
            } else {
                --first;
            }
            // Windows above the left-out one are painted again as well, since the layers beneath
            // have just overwritten them.
            for (std::size_t i = first; i < windows.size(); ++i) {
                const TopLevel& window = windows[i];
                if (window.excluded || window.pixmap == 0) continue;
                if (const std::optional<PixelRect> part = Intersect(window.outer, area)) {
                    // The pixmap includes the border, so its origin is the outer corner.
                    CopyDrawable(window.pixmap, window.depth, window.visual, window.outer.x, window.outer.y, *part);
                }
            }
        }
        return !Lost();
    }

    // Appends the region's rectangles, shifted by the offset, to rootRects; an empty or failed
    // fetch adds nothing. It must follow each subtraction directly, because the next one
    // overwrites the region.
    void FetchRegion(std::int32_t offsetX, std::int32_t offsetY) {
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display, region, &count);
        std::unique_ptr<XRectangle, decltype(&XFree)> owned(rects, &XFree);
        if (rects == nullptr || count <= 0) return;
        for (int i = 0; i < count; ++i) {
            rootRects.push_back(PixelRect{rects[i].x + offsetX, rects[i].y + offsetY, rects[i].width,
                                          rects[i].height});
        }
    }

    // The damage since the previous frame, on the root and in every window, in buffer pixels; empty optional
    // for a whole frame. Also clears it on the server.
    std::optional<std::vector<PixelRect>> TakeDamage() {
        rootRects.clear();
        // With no repair region given, all the damage moves into the region and the object becomes
        // empty. Only then will the server report new damage, as it sends an event just when the
        // damage stops being empty.
        XDamageSubtract(display, rootDamage, 0, region);
        FetchRegion(0, 0);
        for (const TopLevel& window : windows) {
            if (window.damage == 0 || !damagedWindows.contains(window.damage)) continue;
            XDamageSubtract(display, window.damage, 0, region);
            // For a window at x = 100 with a border of 2, damage at its column 5 lies at root
            // column 107.
            FetchRegion(window.outer.x + window.border, window.outer.y + window.border);
        }
        damagedWindows.clear();
        return DamageToBufferRects(rootRects, monitor, pool->width(), pool->height(), kCompositeMaxDirtyRects);
    }
};

X11CompositeCapture::X11CompositeCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the connection ends the redirection and frees every damage, pixmap and attachment on the server.
X11CompositeCapture::~X11CompositeCapture() = default;

std::unique_ptr<X11CompositeCapture> X11CompositeCapture::Open(const std::string& displayName,
                                                               std::uint32_t monitorId,
                                                               const StreamConfiguration& configuration,
                                                               std::vector<std::uint32_t> excludedWindows,
                                                               std::function<void()> onBufferReleased,
                                                               std::string& error) {
    // Listed before the set-up takes the extension lock: listing opens and closes a display of its own.
    const std::optional<X11DisplayList> displays = ListDisplays();
    auto impl = std::make_unique<Impl>();
    const X11ExtensionUse extensionUse;  // released before a failed open closes the display
    impl->connection = X11Connection::Open(displayName);
    if (!impl->connection) {
        error = "Cannot open the X display " + displayName;
        return nullptr;
    }
    Display* display = impl->display = impl->connection->display();
    impl->root = DefaultRootWindow(display);
    if (!QueryCompositeExtensions(display, impl->damageEventBase)) {
        error = "The X server lacks MIT-SHM, Composite 0.2, DAMAGE or XFIXES";
        return nullptr;
    }
    // Without a display list the iterator is only a placeholder; the test below stops at the
    // missing list before comparing it.
    const auto found = displays ? std::ranges::find(displays->monitors, monitorId, &X11Monitor::id)
                                : std::vector<X11Monitor>::const_iterator{};
    if (!displays || found == displays->monitors.end()) {
        error = "There is no monitor " + std::to_string(monitorId);
        return nullptr;
    }
    const std::int64_t screenWidth = DisplayWidth(display, DefaultScreen(display));
    const std::int64_t screenHeight = DisplayHeight(display, DefaultScreen(display));
    // The server refuses to read root pixels outside the screen, so the monitor must lie wholly
    // inside it. The sums are made in 64 bits to keep them from wrapping.
    if (found->width == 0 || found->height == 0 || found->width > kMaxSide || found->height > kMaxSide ||
        found->x < 0 || found->y < 0 || found->x + std::int64_t{found->width} > screenWidth ||
        found->y + std::int64_t{found->height} > screenHeight) {
        error = "The monitor " + std::to_string(monitorId) + " has an unusable geometry";
        return nullptr;
    }
    impl->monitor = PixelRect{found->x, found->y, static_cast<std::int32_t>(found->width),
                              static_cast<std::int32_t>(found->height)};

    // A width or height of 0 means the monitor's own.
    const std::uint32_t width = configuration.width != 0 ? configuration.width : found->width;
    const std::uint32_t height = configuration.height != 0 ? configuration.height : found->height;
    // The depth is forced into 1 to 16: 0 becomes 1 and 100 becomes 16.
    impl->pool = PixelBufferPool::Create(width, height,
                                         std::clamp(configuration.queueDepth, 1u, kCompositeMaxQueueDepth),
                                         std::move(onBufferReleased));
    if (!impl->pool) {
        error = "Unusable stream size " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    // A 1920 x 1080 monitor needs 8294400 bytes for each of the two segments.
    const std::size_t monitorBytes = std::size_t{found->width} * 4 * found->height;
    impl->canvasSegment = ShmSegment::Create(monitorBytes);
    impl->scratchSegment = ShmSegment::Create(monitorBytes);
    if (!impl->canvasSegment || !impl->scratchSegment) {
        error = "Cannot allocate shared memory for the capture";
        return nullptr;
    }
    auto canvasInfo = impl->AttachSegment(*impl->canvasSegment);
    auto scratchInfo = impl->AttachSegment(*impl->scratchSegment);
    if (!canvasInfo || !scratchInfo) {
        error = "The X server cannot map the shared-memory image";
        return nullptr;
    }
    impl->canvasInfo = std::move(*canvasInfo);
    impl->scratchInfo = std::move(*scratchInfo);
    impl->canvasImage.reset(XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                            static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))),
                                            ZPixmap, impl->canvasInfo->shmaddr, impl->canvasInfo.get(),
                                            found->width, found->height));
    if (!impl->canvasImage || impl->canvasImage->bits_per_pixel != 32 ||
        impl->canvasImage->byte_order != LSBFirst ||
        impl->canvasImage->bytes_per_line != static_cast<int>(found->width) * 4) {
        error = "The screen's pixel format is not 32-bit BGRX";
        return nullptr;
    }
    if (width != found->width || height != found->height) {
        impl->scaler.reset(sws_getContext(static_cast<int>(found->width), static_cast<int>(found->height),
                                          AV_PIX_FMT_BGRA, static_cast<int>(width), static_cast<int>(height),
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!impl->scaler) {
            error = "Cannot scale the capture to " + std::to_string(width) + "x" + std::to_string(height);
            return nullptr;
        }
    }

    if (!impl->monitorWatch.Start(display, monitorId, impl->monitor)) {
        error = "The X server offers no RandR 1.5 monitors";
        return nullptr;
    }
    impl->excluded = {excludedWindows.begin(), excludedWindows.end()};
    impl->clients.emplace(display);
    // False creates the atom if it does not exist yet, so a background published later is still
    // recognised.
    impl->rootPixmapAtom = XInternAtom(display, "_XROOTPMAP_ID", False);
    const unsigned long errors = impl->connection->ErrorCount();
    // Automatic redirection leaves the drawing of windows on the screen to the server, and unlike
    // the manual kind it can be used by several clients at once, a compositing manager among them.
    XCompositeRedirectSubwindows(display, impl->root, CompositeRedirectAutomatic);
    // Selected before Step first reads the window list, so a change that comes after the read
    // still arrives as an event.
    XSelectInput(display, impl->root, SubstructureNotifyMask | PropertyChangeMask);
    impl->rootDamage = XDamageCreate(display, impl->root, XDamageReportNonEmpty);
    impl->region = XFixesCreateRegion(display, nullptr, 0);
    XSync(display, False);
    if (impl->connection->ErrorCount() != errors || impl->Lost()) {
        error = "The X server refused to redirect windows or report damage";
        return nullptr;
    }
    // Widened before multiplying: 5000000 us are 5000000000 ns, more than 32 bits hold.
    impl->pacing.intervalNs = std::uint64_t{configuration.minimumFrameIntervalUs} * 1000;
    return std::unique_ptr<X11CompositeCapture>(new X11CompositeCapture(std::move(impl)));
}

// Sends nothing to the server; the flags make the next due Step reread the windows and their
// clients. Marking damage brings a new frame even when the screen is still.
void X11CompositeCapture::SetExcludedWindows(std::vector<std::uint32_t> excludedWindows) {
    impl_->excluded = {excludedWindows.begin(), excludedWindows.end()};
    impl_->restack = true;
    impl_->searchAllClients = true;
    impl_->wholeFrame = true;
    impl_->pacing.damaged = true;
}

int X11CompositeCapture::fd() const { return ConnectionNumber(impl_->display); }

// Gives a sample, a failure that ends the capture, or an empty outcome when there is nothing to
// deliver. Once a slot is acquired, every path must give it back with Abandon or pass it on with
// HandOut.
X11CompositeCapture::Outcome X11CompositeCapture::Step() {
    Impl& s = *impl_;
    const X11ExtensionUse extensionUse;
    const auto lost = [] {
        return Outcome{.sample = std::nullopt, .failure = "The connection to the X server was lost"};
    };
    if (s.Lost()) return lost();
    // The queue is emptied before any drawing, so a burst of events costs one reading of the list
    // and one frame.
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == s.damageEventBase + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // The root's damage is taken with every frame anyway, so only window damage is noted.
            if (notify.damage != s.rootDamage) s.damagedWindows.insert(notify.damage);
            s.pacing.damaged = true;
        } else if (event.type == PropertyNotify) {
            if (event.xproperty.atom == s.rootPixmapAtom) s.wholeFrame = s.pacing.damaged = true;
        } else if (event.type == ConfigureNotify || event.type == MapNotify || event.type == UnmapNotify ||
                   event.type == DestroyNotify || event.type == ReparentNotify || event.type == CirculateNotify ||
                   event.type == GravityNotify) {
            if (event.type == MapNotify) {
                // Unmapping needs no entry: ReadWindows drops windows that are not viewable, and
                // mapping one again adds it here.
                s.newPixmaps.insert(event.xmap.window);
                s.mappedSinceRead.insert(event.xmap.window);
            }
            // A resize replaces the pixmap. A mere move is handled alike, which costs no more than
            // naming the pixmap again.
            if (event.type == ConfigureNotify) s.newPixmaps.insert(event.xconfigure.window);
            if (event.type == ReparentNotify) s.searchAllClients = true;
            // A window appeared, went, moved or changed its place in the stack.
            s.restack = s.wholeFrame = s.pacing.damaged = true;
        } else {
            s.monitorWatch.Take(event);
        }
    }
    if (s.Lost()) return lost();
    // Canvas, scratch and scaler are sized once in Open, so a changed monitor ends this capture.
    if (std::optional<std::string> moved = s.monitorWatch.Check()) {
        return Outcome{.sample = std::nullopt, .failure = std::move(moved)};
    }
    if (!s.pacing.Due()) return {};

    // Returning without a slot leaves the flags and the server's damage in place for a later call.
    const std::optional<std::size_t> slot = s.pool->Acquire();
    s.pacing.waitingForBuffer = !slot;
    if (!slot) return {};

    // Must precede TakeDamage, which uses the damage ids and positions in this list.
    if (s.restack) {
        if (!s.ReadWindows()) {
            s.pool->Abandon(*slot);
            if (s.Lost()) return lost();
            return Outcome{.sample = std::nullopt, .failure = "Cannot read the window list"};
        }
        s.restack = false;
    }
    std::optional<std::vector<PixelRect>> dirty = s.TakeDamage();
    s.pacing.damaged = false;
    // No list means a whole frame. Resetting before the empty test matters: otherwise a first
    // frame without damage would be dropped.
    if (s.pacing.firstFrame || s.wholeFrame) dirty.reset();
    if (dirty && dirty->empty()) {
        s.pool->Abandon(*slot);
        return {};
    }
    if (!s.Compose()) {
        s.pool->Abandon(*slot);
        if (s.Lost()) return lost();
        return Outcome{.sample = std::nullopt, .failure = "Cannot read the monitor's pixels"};
    }

    std::uint8_t* output = s.pool->Segment(*slot).data();
    if (s.scaler) {
        const std::uint8_t* const source[] = {s.canvasSegment->data()};
        const int sourceStride[] = {s.monitor.width * 4};
        std::uint8_t* const destination[] = {output};
        const int destinationStride[] = {static_cast<int>(s.pool->bytesPerRow())};
        sws_scale(s.scaler.get(), source, sourceStride, 0, s.monitor.height, destination, destinationStride);
    } else {
        // Without a scaler both pictures have the same size, and one block copy suffices as long
        // as the pool's rows are packed like the canvas's.
        std::memcpy(output, s.canvasSegment->data(), std::size_t{s.pool->bytesPerRow()} * s.pool->height());
    }
    // Pixels taken straight from the root still carry whatever the server left in their fourth
    // byte.
    ForceOpaque(output, std::size_t{s.pool->width()} * s.pool->height());

    s.pacing.FrameHandedOver();
    s.wholeFrame = false;
    return Outcome{.sample = CaptureSample{.status = FrameStatus::Complete,
                                           .buffer = s.pool->HandOut(*slot),
                                           .dirtyRects = std::move(dirty)},
                   .failure = std::nullopt};
}

// Events that Xlib has already queued do not make the socket readable, so the pacing is told about
// them.
int X11CompositeCapture::TimeoutMs() const { return impl_->pacing.TimeoutMs(XQLength(impl_->display) > 0); }

}  // namespace vorlyn::platform
