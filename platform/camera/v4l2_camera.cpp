/*
 * Lists, opens and streams V4L2 cameras. Listing and opening both resolve a link to its node, open
 * it and ask CaptureCardName whether it captures video; opening then lets Negotiate fix the format
 * V4l2Camera keeps. Start maps and queues the driver's buffers, turns streaming on and launches
 * Stream, which dequeues a buffer, passes it to Deliver for conversion and queues it again. Stop
 * joins that thread before it turns streaming off and releases the buffers. `control_` serializes
 * Start and Stop, while the thread reads `buffers_` without a lock because they change only when
 * it isn't running.
 */
#include "platform/camera/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/camera/bgra_from_driver.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"

namespace vorlyn::platform::camera {
namespace {

namespace fs = std::filesystem;

// These ceilings bound what a folder or a driver can demand: links past the 256th are not looked
// at, formats past the 64th are not asked for, and a buffer above 64 MiB makes Start fail.
constexpr std::size_t kMaxIdBytes = 255;
constexpr std::size_t kMaxListedLinks = 256;
constexpr std::uint32_t kMaxFormats = 64;
constexpr std::uint32_t kRequestedBuffers = 4;
constexpr std::uint32_t kMaxBuffers = 32;
constexpr std::uint32_t kMaxBufferBytes = 64U << 20;
constexpr std::uint32_t kRequestedWidth = 640;
constexpr std::uint32_t kRequestedHeight = 480;

struct Offered {
    std::uint32_t fourcc;
    DriverFormat format;
};
// Order is preference: the raw formats come before MJPEG, which has to be decompressed.
constexpr std::array<Offered, 3> kPreferredFormats{{
    {V4L2_PIX_FMT_YUYV, DriverFormat::Yuyv},
    {V4L2_PIX_FMT_NV12, DriverFormat::Nv12},
    {V4L2_PIX_FMT_MJPEG, DriverFormat::Mjpeg},
}};

// A signal can interrupt an ioctl before it has done its work, so EINTR is retried. Any other
// failure leaves its reason in errno, which the caller must read before another call replaces it.
int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

CameraError Error(CameraError::Kind kind, std::string text) { return CameraError{kind, std::move(text)}; }

// A link name, never a path: ids come from the preferences and the user interface.
bool ValidId(const std::string& id) {
    // Without a slash, "." or "..", the joined path names an entry of the folder itself. The
    // explicit length 2 keeps the NUL in the searched set; a NUL inside an id would cut the path
    // short when it is opened.
    return !id.empty() && id.size() <= kMaxIdBytes && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Stream relies on O_NONBLOCK: with no picture ready, VIDIOC_DQBUF then returns EAGAIN instead of
// blocking where Stop can't wake it.
UniqueFd OpenNode(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)); }

// The card name, or none when the node does not capture video with streaming I/O.
std::optional<std::string> CaptureCardName(int fd) {
    v4l2_capability capability{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) return std::nullopt;
    // `capabilities` covers the whole device, `device_caps` only this node. Without the
    // distinction, a camera's metadata node could pass for a capture node.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                                     : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // The length is bounded by the field, so a name that fills it without a NUL is not read past
    // its end.
    std::string name(card, ::strnlen(card, sizeof capability.card));
    for (char& c : name) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would count as negative
        // and be blanked as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return name;
}

// What the driver settled on, not what was asked for. A `bytesPerLine` of 0 is passed on as it is
// and means rows without padding to ConvertToBgra.
struct Negotiated {
    DriverFormat format;
    int width;
    int height;
    std::uint32_t bytesPerLine;
};

std::expected<Negotiated, CameraError> Negotiate(int fd) {
    std::set<std::uint32_t> offered;
    for (std::uint32_t index = 0; index < kMaxFormats; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver reports the end of its list as an error, so any failure ends the enumeration;
        // if nothing was collected, the result is Unsupported.
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
        offered.insert(description.pixelformat);
    }
    for (const Offered& candidate : kPreferredFormats) {
        if (!offered.contains(candidate.fourcc)) continue;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kRequestedWidth;
        format.fmt.pix.height = kRequestedHeight;
        format.fmt.pix.pixelformat = candidate.fourcc;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // VIDIOC_S_FMT adjusts the request to what the device can do and writes the outcome back
        // into `format`, so everything below reads the size and stride from there. An outright
        // failure ends the negotiation without trying the next format.
        if (Ioctl(fd, VIDIOC_S_FMT, &format) != 0) {
            return std::unexpected(
                Error(CameraError::Kind::Failed, "the driver refused the picture format: " + ErrnoText(errno)));
        }
        const v4l2_pix_format& picture = format.fmt.pix;
        // The driver may substitute another pixel format; the next candidate then gets its turn.
        if (picture.pixelformat != candidate.fourcc) continue;
        if (picture.width < 1 || picture.width > kMaxCameraDimension || picture.height < 1 ||
            picture.height > kMaxCameraDimension) {
            return std::unexpected(Error(CameraError::Kind::Unsupported, "the driver chose an unusable picture size"));
        }
        const int width = static_cast<int>(picture.width);
        const int height = static_cast<int>(picture.height);
        const std::uint64_t minimumStride = MinimumBytesPerLine(candidate.format, width);
        // At 640 pixels YUYV needs 1280 bytes a row, so 1280 passes and 1000 is refused. For MJPEG
        // the minimum is 0 and any value passes.
        if (picture.bytesperline != 0 && picture.bytesperline < minimumStride) {
            return std::unexpected(Error(CameraError::Kind::Unsupported, "the driver's row stride is too small"));
        }
        return Negotiated{candidate.format, width, height, picture.bytesperline};
    }
    return std::unexpected(Error(CameraError::Kind::Unsupported, "the camera offers none of YUYV, NV12 or MJPEG"));
}

// On Linux the steady clock is CLOCK_MONOTONIC, the clock behind V4L2's monotonic timestamps, so
// Deliver can use either source for the same field.
std::uint64_t MonotonicNowUs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One descriptor stays open for the object's life, so Start and Stop can alternate without
// negotiating again.
class V4l2Camera final : public CameraSource {
public:
    V4l2Camera(CameraDevice device, UniqueFd fd, Negotiated format)
        : device_(std::move(device)), fd_(std::move(fd)), format_(format) {}
    ~V4l2Camera() override { Stop(); }

    const CameraDevice& Device() const override { return device_; }

    std::expected<void, CameraError> Start(CameraCallbacks callbacks) override {
        MutexLock lock(control_);
        // The handle stays joinable even after Stream has ended on its own, so following an
        // `ended` callback Stop has to be called before another Start.
        if (thread_.joinable()) return std::unexpected(Error(CameraError::Kind::Failed, "already streaming"));
        // Each start needs a fresh eventfd: the count written by Stop is never read back, and an
        // old one would end the new thread at its first poll.
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake_.get() < 0) return std::unexpected(Error(CameraError::Kind::Failed, "eventfd: " + ErrnoText(errno)));
        if (auto mapped = MapAndQueueBuffers(); !mapped) {
            // Some buffers may already be mapped when a later one fails; `buffers_` holds just
            // those, so they can be undone here.
            ReleaseBuffers();
            return mapped;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_.get(), VIDIOC_STREAMON, &type) != 0) {
            // Saved first, because the calls in ReleaseBuffers can overwrite errno.
            const int error = errno;
            ReleaseBuffers();
            return std::unexpected(Error(CameraError::Kind::Failed, "streaming did not start: " + ErrnoText(error)));
        }
        // The thread comes last, once `buffers_` and `wake_` are complete, since it reads both
        // without a lock.
        thread_ = std::thread([this, callbacks = std::move(callbacks)] { Stream(callbacks); });
        return {};
    }

    void Stop() override {
        MutexLock lock(control_);
        // Makes a repeated Stop, or the destructor after one, do nothing.
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        // The eventfd stays readable once written, so a thread busy in a callback still sees the
        // wake-up at its next poll.
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming ends before the memory is released, so the driver has given up the queued
        // buffers by the time they are unmapped.
        Ioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
        ReleaseBuffers();
    }

private:
    struct Mapping {
        void* address;
        std::uint32_t length;
    };

    std::expected<void, CameraError> MapAndQueueBuffers() VORLYN_REQUIRES(control_) {
        v4l2_requestbuffers request{};
        request.count = kRequestedBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_.get(), VIDIOC_REQBUFS, &request) != 0) {
            return std::unexpected(
                Error(CameraError::Kind::Failed, "the driver gave no streaming buffers: " + ErrnoText(errno)));
        }
        // The driver may grant another count than requested. With at least two, it can fill one
        // buffer while the thread converts the other.
        if (request.count < 2 || request.count > kMaxBuffers) {
            return std::unexpected(Error(CameraError::Kind::Failed, "the driver gave an unusable number of buffers"));
        }
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (Ioctl(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0) {
                return std::unexpected(Error(CameraError::Kind::Failed, "VIDIOC_QUERYBUF: " + ErrnoText(errno)));
            }
            if (buffer.length == 0 || buffer.length > kMaxBufferBytes) {
                return std::unexpected(Error(CameraError::Kind::Failed, "the driver's buffer size is unusable"));
            }
            // `m.offset` is the driver's token for this buffer, valid only as mmap's offset on
            // this descriptor.
            void* address =
                ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buffer.m.offset);
            if (address == MAP_FAILED) {
                return std::unexpected(Error(CameraError::Kind::Failed, "mmap: " + ErrnoText(errno)));
            }
            // Recorded before it is queued, so that a failing VIDIOC_QBUF still gets it unmapped.
            // Position in `buffers_` equals the driver's buffer index, which Stream and Deliver
            // depend on.
            buffers_.push_back({address, buffer.length});
            if (Ioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0) {
                return std::unexpected(Error(CameraError::Kind::Failed, "VIDIOC_QBUF: " + ErrnoText(errno)));
            }
        }
        return {};
    }

    void ReleaseBuffers() VORLYN_REQUIRES(control_) {
        // Unmapping goes first because a driver may answer EBUSY when asked to free buffers that
        // are still mapped. The zeroed count in the request below is what frees them.
        for (const Mapping& mapping : buffers_) ::munmap(mapping.address, mapping.length);
        const bool requested = !buffers_.empty();
        buffers_.clear();
        if (!requested) return;
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        Ioctl(fd_.get(), VIDIOC_REQBUFS, &none);
    }

    // The streaming thread: waits for a filled buffer or the wake-up of Stop.
    void Stream(const CameraCallbacks& callbacks) {
        // Exits through this helper report a reason, while the wake-up from Stop returns silently;
        // that is how a receiver tells a lost device from a requested end.
        const auto ended = [&](std::string_view reason) {
            if (callbacks.ended) callbacks.ended(reason);
        };
        std::optional<std::uint32_t> lastSequence;
        for (;;) {
            pollfd waits[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return ended("poll: " + ErrnoText(errno));
            }
            // Checked before the camera, so Stop wins over a picture that is ready at the same
            // moment.
            if (waits[1].revents != 0) return;
            // Error flags count only when no picture is readable; if both are set, the dequeue
            // below gets to decide.
            if ((waits[0].revents & POLLIN) == 0) {
                if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return ended("the device went away");
                continue;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) {
                // The picture poll announced is not there after all, so wait again.
                if (errno == EAGAIN) continue;
                return ended("VIDIOC_DQBUF: " + ErrnoText(errno));
            }
            // Deliver indexes `buffers_` with this number unchecked.
            if (buffer.index >= buffers_.size()) return ended("the driver returned an unknown buffer");
            if (lastSequence) {
                // Going from 10 to 13 gives a step of 3, so 2 pictures are reported lost. Unsigned
                // subtraction survives the wrap from 4294967295 to 0, and a counter that restarts
                // yields a step of 0 or usually a huge one, which the limit of 1000 keeps from
                // being reported as a loss.
                const std::uint32_t step = buffer.sequence - *lastSequence;
                if (step > 1 && step < 1000 && callbacks.dropped) callbacks.dropped(step - 1, "the driver skipped them");
            }
            lastSequence = buffer.sequence;
            // The buffer goes back only after Deliver returns, so the driver can't overwrite it
            // during conversion. The callbacks run in here too, and a slow one keeps this buffer
            // from the driver.
            Deliver(buffer, callbacks);
            if (Ioctl(fd_.get(), VIDIOC_QBUF, &buffer) != 0) return ended("VIDIOC_QBUF: " + ErrnoText(errno));
        }
    }

    void Deliver(const v4l2_buffer& buffer, const CameraCallbacks& callbacks) {
        // A dropped picture counts as one and doesn't end the stream: Stream queues its buffer
        // again as usual.
        const auto drop = [&](std::string_view reason) {
            if (callbacks.dropped) callbacks.dropped(1, reason);
        };
        const Mapping& mapping = buffers_[buffer.index];
        if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) return drop("the driver marked the picture as damaged");
        if (buffer.bytesused == 0) return drop("the driver delivered an empty buffer");
        // The span below trusts `bytesused` as its length, so it must not exceed the mapping.
        if (buffer.bytesused > mapping.length) return drop("the driver reported more bytes than its buffer holds");
        const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(mapping.address), buffer.bytesused);
        if (!ConvertToBgra(format_.format, format_.width, format_.height, format_.bytesPerLine, data, bgra_)) {
            return drop("the picture could not be read");
        }
        std::uint64_t timeUs = MonotonicNowUs();
        // The driver's time is used only if marked monotonic, as another clock would not be
        // comparable: 12 s and 345678 us become 12345678. Otherwise the time just after conversion
        // is kept.
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
            buffer.timestamp.tv_sec >= 0 && buffer.timestamp.tv_usec >= 0) {
            timeUs = static_cast<std::uint64_t>(buffer.timestamp.tv_sec) * 1'000'000 +
                     static_cast<std::uint64_t>(buffer.timestamp.tv_usec);
        }
        // The picture points into `bgra_`, which the next conversion overwrites, so a receiver
        // that needs it longer has to copy it.
        if (callbacks.frame) callbacks.frame({format_.width, format_.height, bgra_, timeUs});
    }

    const CameraDevice device_;
    const UniqueFd fd_;
    const Negotiated format_;
    Mutex control_;  // held through Start and Stop; the streaming thread never takes it
    std::thread thread_ VORLYN_GUARDED_BY(control_);
    UniqueFd wake_{-1};
    // Set up by Start and released by Stop, with the streaming thread not running; read by that thread between.
    std::vector<Mapping> buffers_;
    std::vector<std::uint8_t> bgra_;  // the streaming thread's
};

}  // namespace

V4l2Listing ListV4l2Cameras(const fs::path& folder) {
    V4l2Listing listing;
    std::vector<std::string> links;
    std::error_code error;
    // A folder that is missing or unreadable sets `error` and leaves the listing empty; an error
    // midway keeps the links read so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end && links.size() < kMaxListedLinks;
         entry.increment(error)) {
        links.push_back(entry->path().filename().string());
    }
    // Directory order is unspecified. Sorting gives a repeatable list and decides which link's
    // name becomes the id when several lead to one node.
    std::sort(links.begin(), links.end());
    std::set<fs::path> nodes;
    for (const std::string& link : links) {
        if (!ValidId(link)) continue;
        const fs::path node = fs::canonical(folder / link, error);
        // A dangling link is skipped, and so is a second link to a node already listed.
        if (error || nodes.contains(node)) continue;
        const UniqueFd fd = OpenNode(node);
        if (fd.get() < 0) {
            // One refusal is enough to set the flag, and later nodes that open don't clear it.
            listing.accessDenied |= errno == EACCES || errno == EPERM;
            continue;
        }
        const auto card = CaptureCardName(fd.get());
        if (!card) continue;
        nodes.insert(node);
        listing.cameras.push_back({link, card->empty() ? link : *card});
    }
    return listing;
}

std::expected<std::unique_ptr<CameraSource>, CameraError> OpenV4l2Camera(const std::string& id,
                                                                         const fs::path& folder) {
    if (!ValidId(id)) return std::unexpected(Error(CameraError::Kind::NotFound, "no camera has that id"));
    std::error_code error;
    // Resolved again at each opening, because the same link can lead to another node after
    // replugging.
    const fs::path node = fs::canonical(folder / id, error);
    if (error) return std::unexpected(Error(CameraError::Kind::NotFound, "the camera is not connected"));
    UniqueFd fd = OpenNode(node);
    if (fd.get() < 0) {
        // Kept in a local because building the message text may change errno.
        const int openError = errno;
        if (openError == EACCES || openError == EPERM) {
            return std::unexpected(Error(CameraError::Kind::AccessDenied,
                                         node.string() + " may not be opened: " + kVideoGroupHint));
        }
        return std::unexpected(Error(CameraError::Kind::Failed, node.string() + ": " + ErrnoText(openError)));
    }
    // The id may name an entry that was never listed, so the node is checked again here.
    const auto card = CaptureCardName(fd.get());
    if (!card) return std::unexpected(Error(CameraError::Kind::Unsupported, node.string() + " does not capture video"));
    auto negotiated = Negotiate(fd.get());
    if (!negotiated) return std::unexpected(negotiated.error());
    CameraDevice device{id, card->empty() ? id : *card};
    // The format was set on this very descriptor, so it moves into the camera instead of the node
    // being opened anew.
    return std::make_unique<V4l2Camera>(std::move(device), std::move(fd), *negotiated);
}

}  // namespace vorlyn::platform::camera
