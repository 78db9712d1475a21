#include "platform/x11/x11_capture_session.h"

#include <algorithm>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"
#include "platform/x11/x11_damage.h"
#include "platform/x11/x11_frame_pacing.h"
#include "platform/x11/x11_monitor_watch.h"
#include "platform/x11/x11_shm_image.h"

namespace vorlyn::platform {

namespace {

// More rectangles than this in one sample are sent as a whole-frame update.
constexpr std::size_t kMaxDirtyRects = 256;
// Each buffer is a whole frame of shared memory; more than this in flight means a stuck consumer.
constexpr std::uint32_t kMaxQueueDepth = 16;

struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

struct XImageDeleter {
    // Shared-memory images own only their header; the pixels stay with the segment.
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, XImageDeleter>;

// A shared-memory image the server writes root-window pixels into.
struct AttachedImage {
    std::unique_ptr<XShmSegmentInfo> info;
    ImageHandle image;
};

bool IsBgrx(const XImage& image, std::uint32_t width) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
           image.bytes_per_line == static_cast<int>(width) * 4 && image.red_mask == 0xFF0000 &&
           image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// The colour planes of a 24-bit depth. Asked for only these, a server writes the colour bytes and leaves the
// padding byte of the image as it was, so an image made opaque once stays opaque without a pass per frame.
constexpr unsigned long kColourPlanes = 0x00FFFFFF;
constexpr std::size_t kAlphaProbes = 61;

// Whether every probed pixel (spread over the frame) is opaque.
bool ProbesOpaque(const std::uint8_t* data, std::size_t pixels) {
    const std::size_t step = std::max<std::size_t>(pixels / kAlphaProbes, 1);
    for (std::size_t i = 0; i < pixels; i += step) {
        if (data[i * 4 + 3] != 0xFF) return false;
    }
    return data[(pixels - 1) * 4 + 3] == 0xFF;
}

// Whether every pixel is opaque.
bool AllOpaque(const std::uint8_t* data, std::size_t pixels) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(data);
    std::uint32_t alpha = 0xFF000000u;
    for (std::size_t i = 0; i < pixels; ++i) alpha &= words[i];
    return alpha == 0xFF000000u;
}

bool QueryExtensions(Display* display, int& damageEventBase) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XShmQueryExtension(display)) return false;
    if (!XDamageQueryExtension(display, &damageEventBase, &errorBase) ||
        !XDamageQueryVersion(display, &major, &minor) || major < 1) {
        return false;
    }
    // Regions arrived with XFixes 2.
    return XFixesQueryExtension(display, &eventBase, &errorBase) && XFixesQueryVersion(display, &major, &minor) &&
           major >= 2;
}

}  // namespace

struct X11CaptureSession::Impl {
    std::unique_ptr<X11Connection> connection;
    Display* display = nullptr;
    Window root = 0;
    int damageEventBase = 0;
    Damage damage = 0;
    XserverRegion region = 0;
    PixelRect monitor;
    X11MonitorWatch monitorWatch;
    std::shared_ptr<PixelBufferPool> pool;
    // Without scaling the server writes straight into the pool's segments: one image per slot.
    std::vector<AttachedImage> slotImages;
    // With scaling it writes into this segment, which is then scaled into the pool's.
    std::unique_ptr<ShmSegment> captureSegment;
    AttachedImage captureImage;
    std::unique_ptr<SwsContext, SwsContextDeleter> scaler;
    std::vector<PixelRect> rootRects;
    FramePacing pacing;
    // The server keeps the padding byte of an image when asked for the colour planes only (checked at open).
    bool colourPlanesOnly = false;

    // Maps `segment` for the server as a monitor-sized image; empty when the server refuses or the pixel
    // format is not 32-bit BGRX.
    std::optional<AttachedImage> Attach(ShmSegment& segment, std::string& error) {
        AttachedImage attached{.info = std::make_unique<XShmSegmentInfo>(), .image = nullptr};
        attached.info->shmid = segment.id();
        attached.info->shmaddr = reinterpret_cast<char*>(segment.data());
        attached.info->readOnly = False;
        const auto width = static_cast<std::uint32_t>(monitor.width);
        const auto height = static_cast<std::uint32_t>(monitor.height);
        Visual* visual = DefaultVisual(display, DefaultScreen(display));
        const int depth = DefaultDepth(display, DefaultScreen(display));
        attached.image.reset(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                             attached.info->shmaddr, attached.info.get(), width, height));
        if (!attached.image || !IsBgrx(*attached.image, width)) {
            error = "The screen's pixel format is not 32-bit BGRX";
            return std::nullopt;
        }
        const unsigned long errors = connection->ErrorCount();
        XShmAttach(display, attached.info.get());
        XSync(display, False);
        if (connection->ErrorCount() != errors || connection->Lost()) {
            error = "The X server cannot map the shared-memory image";
            return std::nullopt;
        }
        segment.MarkRemoved();
        return attached;
    }

    XImage* CaptureTarget(std::size_t slot, std::string& error) {
        if (scaler) return captureImage.image.get();
        while (slotImages.size() <= slot) {
            ShmSegment& segment = pool->Segment(slotImages.size());
            std::optional<AttachedImage> attached = Attach(segment, error);
            if (!attached) return nullptr;
            ForceOpaque(segment.data(), PixelCount());  // once: later captures keep the padding byte
            slotImages.push_back(std::move(*attached));
        }
        return slotImages[slot].image.get();
    }

    std::size_t PixelCount() const { return std::size_t{pool->width()} * pool->height(); }

    // Reads the monitor into `target`; false when the server refuses.
    bool Read(XImage* target) {
        const unsigned long planes = colourPlanesOnly && !scaler ? kColourPlanes : AllPlanes;
        return XShmGetImage(display, root, target, monitor.x, monitor.y, planes) != 0;
    }

    // Tries a read of the colour planes into an opaque slot: when the padding byte survives everywhere, frames
    // need no opaque pass.
    void ProbeColourPlanes(std::size_t slot) {
        std::string error;
        XImage* target = CaptureTarget(slot, error);
        if (target == nullptr) return;
        const unsigned long errors = connection->ErrorCount();
        colourPlanesOnly = true;
        const bool read = Read(target);
        XSync(display, False);
        colourPlanesOnly = read && connection->ErrorCount() == errors &&
                           AllOpaque(pool->Segment(slot).data(), PixelCount());
    }

    // The damage since the previous frame in buffer pixels; also clears it on the server.
    std::optional<std::vector<PixelRect>> TakeDamage() {
        XDamageSubtract(display, damage, 0, region);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display, region, &count);
        std::unique_ptr<XRectangle, decltype(&XFree)> owned(rects, &XFree);
        if (rects == nullptr && count != 0) return std::nullopt;
        if (count < 0) return std::nullopt;
        rootRects.clear();
        for (int i = 0; i < count; ++i) {
            rootRects.push_back(PixelRect{.x = rects[i].x, .y = rects[i].y, .width = rects[i].width,
                                          .height = rects[i].height});
        }
        return DamageToBufferRects(rootRects, monitor, pool->width(), pool->height(), kMaxDirtyRects);
    }
};

X11CaptureSession::X11CaptureSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the connection frees the damage, the region and every attachment on the server.
X11CaptureSession::~X11CaptureSession() {
    impl_->slotImages.clear();
    impl_->captureImage = {};
    impl_->connection.reset();
}

std::unique_ptr<X11CaptureSession> X11CaptureSession::Open(const std::string& displayName, std::uint32_t monitorId,
                                                           const StreamConfiguration& configuration,
                                                           std::function<void()> onBufferReleased,
                                                           std::string& error) {
    auto impl = std::make_unique<Impl>();
    const X11ExtensionUse extensionUse;  // released before a failed open closes the display
    impl->connection = X11Connection::Open(displayName);
    if (!impl->connection) {
        error = "Cannot open the X display " + displayName;
        return nullptr;
    }
    impl->display = impl->connection->display();
    impl->root = DefaultRootWindow(impl->display);
    if (!QueryExtensions(impl->display, impl->damageEventBase)) {
        error = "The X server lacks MIT-SHM, DAMAGE or XFIXES";
        return nullptr;
    }
    std::optional<PixelRect> monitor = FindRandrMonitor(impl->display, monitorId, error);
    if (!monitor) return nullptr;
    impl->monitor = *monitor;
    if (!impl->monitorWatch.Start(impl->display, monitorId, *monitor)) {
        error = "The X server offers no RandR 1.5 monitors";
        return nullptr;
    }

    const std::uint32_t width = configuration.width != 0 ? configuration.width : monitor->width;
    const std::uint32_t height = configuration.height != 0 ? configuration.height : monitor->height;
    impl->pool = PixelBufferPool::Create(width, height, std::clamp(configuration.queueDepth, 1u, kMaxQueueDepth),
                                         std::move(onBufferReleased));
    if (!impl->pool) {
        error = "Unusable stream size " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }

    if (width != static_cast<std::uint32_t>(monitor->width) || height != static_cast<std::uint32_t>(monitor->height)) {
        impl->captureSegment = ShmSegment::Create(std::size_t{static_cast<std::uint32_t>(monitor->width)} * 4 *
                                                  static_cast<std::uint32_t>(monitor->height));
        if (!impl->captureSegment) {
            error = "Cannot allocate shared memory for the capture";
            return nullptr;
        }
        std::optional<AttachedImage> attached = impl->Attach(*impl->captureSegment, error);
        if (!attached) return nullptr;
        impl->captureImage = std::move(*attached);
        impl->scaler.reset(sws_getContext(monitor->width, monitor->height, AV_PIX_FMT_BGRA, static_cast<int>(width),
                                          static_cast<int>(height), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr));
        if (!impl->scaler) {
            error = "Cannot scale the capture to " + std::to_string(width) + "x" + std::to_string(height);
            return nullptr;
        }
    } else {
        // The first image proves the pixel format before Start reports success.
        const std::optional<std::size_t> slot = impl->pool->Acquire();
        if (!slot) {
            error = "Cannot allocate shared memory for the capture";
            return nullptr;
        }
        const bool attached = impl->CaptureTarget(*slot, error) != nullptr;
        if (attached) impl->ProbeColourPlanes(*slot);
        impl->pool->Abandon(*slot);
        if (!attached) return nullptr;
    }

    const unsigned long errors = impl->connection->ErrorCount();
    impl->damage = XDamageCreate(impl->display, impl->root, XDamageReportNonEmpty);
    impl->region = XFixesCreateRegion(impl->display, nullptr, 0);
    XSync(impl->display, False);
    if (impl->connection->ErrorCount() != errors || impl->connection->Lost()) {
        error = "The X server refused to report damage";
        return nullptr;
    }
    impl->pacing.intervalNs = std::uint64_t{configuration.minimumFrameIntervalUs} * 1000;
    return std::unique_ptr<X11CaptureSession>(new X11CaptureSession(std::move(impl)));
}

int X11CaptureSession::fd() const { return ConnectionNumber(impl_->display); }

X11CaptureSession::Outcome X11CaptureSession::Step() {
    Impl& s = *impl_;
    const X11ExtensionUse extensionUse;
    const auto lost = [] {
        return Outcome{.sample = std::nullopt, .failure = "The connection to the X server was lost"};
    };
    if (s.connection->Lost()) return lost();
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == s.damageEventBase + XDamageNotify) {
            s.pacing.damaged = true;
        } else {
            s.monitorWatch.Take(event);
        }
    }
    if (s.connection->Lost()) return lost();
    // A capture made for the monitor's old rectangle would go on showing it; the stream is made anew instead.
    if (std::optional<std::string> moved = s.monitorWatch.Check()) {
        return Outcome{.sample = std::nullopt, .failure = std::move(moved)};
    }
    if (!s.pacing.Due()) return {};

    // Without a free buffer the damage stays on the server and is taken with the next frame.
    const std::optional<std::size_t> slot = s.pool->Acquire();
    s.pacing.waitingForBuffer = !slot;
    if (!slot) return {};

    std::optional<std::vector<PixelRect>> dirty = s.TakeDamage();
    s.pacing.damaged = false;
    if (s.pacing.firstFrame) dirty.reset();
    if (dirty && dirty->empty()) {
        // Everything changed somewhere else on the screen.
        s.pool->Abandon(*slot);
        return {};
    }

    std::string error;
    XImage* target = s.CaptureTarget(*slot, error);
    const unsigned long errors = s.connection->ErrorCount();
    if (target == nullptr || !s.Read(target) ||
        s.connection->ErrorCount() != errors || s.connection->Lost()) {
        s.pool->Abandon(*slot);
        if (s.connection->Lost()) return lost();
        return Outcome{.sample = std::nullopt, .failure = error.empty() ? "Cannot read the monitor's pixels" : error};
    }

    std::uint8_t* output = s.pool->Segment(*slot).data();
    if (s.scaler) {
        const std::uint8_t* const source[] = {s.captureSegment->data()};
        const int sourceStride[] = {s.monitor.width * 4};
        std::uint8_t* const destination[] = {output};
        const int destinationStride[] = {static_cast<int>(s.pool->bytesPerRow())};
        sws_scale(s.scaler.get(), source, sourceStride, 0, s.monitor.height, destination, destinationStride);
    }
    if (s.scaler || !s.colourPlanesOnly) {
        ForceOpaque(output, s.PixelCount());
    } else if (!ProbesOpaque(output, s.PixelCount())) {
        // The server stopped keeping the padding byte: every frame gets the opaque pass from now on.
        s.colourPlanesOnly = false;
        ForceOpaque(output, s.PixelCount());
    }

    s.pacing.FrameHandedOver();
    return Outcome{.sample = CaptureSample{.status = FrameStatus::Complete,
                                           .buffer = s.pool->HandOut(*slot),
                                           .dirtyRects = std::move(dirty)},
                   .failure = std::nullopt};
}

int X11CaptureSession::TimeoutMs() const { return impl_->pacing.TimeoutMs(XQLength(impl_->display) > 0); }

}  // namespace vorlyn::platform
