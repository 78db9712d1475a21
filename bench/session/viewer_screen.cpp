/*
 * Reads pixels back from the viewer's screen and locates the host's picture on it. FindMark
 * searches a tightly packed capture, as ViewerScreen::Read returns it, for the mark the stage
 * draws, and yields the shift from host to viewer coordinates. For repeated captures, Region sets
 * up a shared-memory image of fixed size that its own Read refills at a chosen position. A region
 * uses the screen's connection without owning it, so it must be destroyed before the ViewerScreen.
 */
#include "bench/session/viewer_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vorlyn::sessionbench {

namespace {

// A lossy codec shifts colours, so each channel may be off by up to 47: blue and red from 208,
// green up to 47. The surrounding grey, 64 in all channels, fails all three tests.
bool IsMarkColour(const std::uint8_t* bgr) {
    const auto near = [](int value, int wanted) { return std::abs(value - wanted) < 48; };
    return near(bgr[0], kMarkColour & 0xFF) && near(bgr[1], kMarkColour >> 8 & 0xFF) &&
           near(bgr[2], kMarkColour >> 16 & 0xFF);
}

}  // namespace

// Takes the box around all mark-coloured pixels, so a stray one elsewhere stretches the box and
// gives none. A box from 872 to 1127 across and 536 to 663 down has its middle at (1000, 600),
// which less the mark's own middle (960, 540) is an offset of (40, 60).
std::optional<Offset> FindMark(const std::vector<std::uint8_t>& bgra, int width) {
    if (width <= 0) return std::nullopt;
    const int height = static_cast<int>(bgra.size() / 4 / std::size_t(width));
    // Inverted bounds: the first hit replaces all four, and `right` stays -1 when there is none.
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bgra.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            if (!IsMarkColour(row + std::size_t(x) * 4)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Two pixels of slack allow for blurred edges but not for scaling: at 125 % the mark would be
    // 320 wide instead of 256.
    if (right < 0 || std::abs(right - left + 1 - kMark.width) > 2 || std::abs(bottom - top + 1 - kMark.height) > 2) {
        return std::nullopt;
    }
    // From the box's middle, which blur at its edges does not move.
    return Offset{(left + right + 1) / 2 - kMark.x - kMark.width / 2, (top + bottom + 1) / 2 - kMark.y - kMark.height / 2};
}

struct ViewerScreen::Impl {
    Display* display = nullptr;
    ~Impl() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

struct ViewerScreen::ShmRegion::Impl {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    // Runs for half-built regions too, so each step is undone only if it was reached. The image's
    // data pointer is cleared because XDestroyImage would free shared memory as if it came from
    // the heap.
    ~Impl() {
        if (attached) XShmDetach(display, &shm);
        if (image != nullptr) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(shm.shmaddr);
    }
};

std::unique_ptr<ViewerScreen> ViewerScreen::Open(const std::string& name, std::string& why) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(name.c_str());
    if (impl->display == nullptr || !XShmQueryExtension(impl->display)) {
        why = "cannot open the viewer's display " + name + " with MIT-SHM";
        return nullptr;
    }
    return std::unique_ptr<ViewerScreen>(new ViewerScreen(std::move(impl)));
}

ViewerScreen::ViewerScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ViewerScreen::~ViewerScreen() = default;

int ViewerScreen::width() const { return DisplayWidth(impl_->display, DefaultScreen(impl_->display)); }
int ViewerScreen::height() const { return DisplayHeight(impl_->display, DefaultScreen(impl_->display)); }

// The rectangle must lie on the screen, or the server answers with an error instead of an image.
// An empty result means that no image came or that its pixels are not 32 bits wide.
std::vector<std::uint8_t> ViewerScreen::Read(const Rect& rect) {
    Display* display = impl_->display;
    XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, unsigned(rect.width),
                              unsigned(rect.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint8_t> bgra(std::size_t(rect.width) * rect.height * 4);
    if (image->bits_per_pixel == 32) {
        for (int y = 0; y < rect.height; ++y) {
            // Drops any padding at the row ends, since FindMark derives the height from the size
            // and the width alone.
            std::memcpy(bgra.data() + std::size_t(y) * rect.width * 4, image->data + std::size_t(y) * image->bytes_per_line,
                        std::size_t(rect.width) * 4);
        }
    } else {
        bgra.clear();
    }
    XDestroyImage(image);
    return bgra;
}

// Null when any step fails; what was set up until then is released by the Impl's destructor.
std::unique_ptr<ViewerScreen::ShmRegion> ViewerScreen::Region(int width, int height) {
    Display* display = impl_->display;
    auto region = std::make_unique<ShmRegion::Impl>();
    region->display = display;
    const int screen = DefaultScreen(display);
    region->image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &region->shm, unsigned(width), unsigned(height));
    // Readers of pixels() step four bytes per pixel, so other formats are refused.
    if (region->image == nullptr || region->image->bits_per_pixel != 32) return nullptr;
    region->shm.shmid = ::shmget(IPC_PRIVATE, std::size_t(region->image->bytes_per_line) * height, IPC_CREAT | 0600);
    region->shm.shmaddr = region->image->data = static_cast<char*>(::shmat(region->shm.shmid, nullptr, 0));
    ::shmctl(region->shm.shmid, IPC_RMID, nullptr);
    if (region->shm.shmaddr == reinterpret_cast<char*>(-1)) return nullptr;
    region->shm.readOnly = False;
    if (!XShmAttach(display, &region->shm)) return nullptr;
    // Set only after success, so that the destructor never detaches a segment the server does not
    // have.
    region->attached = true;
    return std::unique_ptr<ShmRegion>(new ShmRegion(std::move(region)));
}

ViewerScreen::ShmRegion::ShmRegion(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ViewerScreen::ShmRegion::~ShmRegion() = default;

// Overwrites the previous capture. The bounds are checked here because the server rejects an area
// reaching off the screen with an error, which by default ends the program. A region 64 wide on a
// 2560-wide screen can start at x = 2496 at most.
bool ViewerScreen::ShmRegion::Read(int x, int y) {
    Display* display = impl_->display;
    const int screen = DefaultScreen(display);
    if (x < 0 || y < 0 || x + impl_->image->width > DisplayWidth(display, screen) ||
        y + impl_->image->height > DisplayHeight(display, screen)) {
        return false;
    }
    return XShmGetImage(display, DefaultRootWindow(display), impl_->image, x, y, AllPlanes) != 0;
}

// The same address for the region's whole life; the next Read changes the bytes behind it, so copy
// what must be kept.
const std::uint8_t* ViewerScreen::ShmRegion::pixels() const {
    return reinterpret_cast<const std::uint8_t*>(impl_->image->data);
}

// May be more than four times the width, so rows have to be stepped by this value.
std::size_t ViewerScreen::ShmRegion::stride() const { return std::size_t(impl_->image->bytes_per_line); }

}  // namespace vorlyn::sessionbench
