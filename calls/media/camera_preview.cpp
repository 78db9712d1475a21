/*
 * Captures from one camera at a time and offers its pictures to a lasting sink and to the current
 * run's preview. The camera's callback checks a picture and submits it for delivery, and Deliver
 * then calls both functions with no lock held. The generation, raised by starts and stops, marks
 * pictures of an earlier run as stale. One mutex orders start and stop; another guards just the
 * two function pointers, so delivery need not wait while a camera opens.
 */
#include "calls/media/camera_preview.h"

#include <atomic>
#include <memory>

#include "calls/media/latest_frame_delivery.h"
#include "foundation/logger.h"
#include "platform/camera/cameras.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/mutex.h"

namespace vorlyn::media {
namespace {

namespace cam = platform::camera;

// Pictures a running capture logs: the first, then every 150th. Lost pictures: the first, then every 100th.
constexpr std::uint64_t kReceivedLogEvery = 150;
constexpr std::uint64_t kDroppedLogEvery = 100;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

struct CameraCapture;
void Deliver(CameraCapture& capture, const CapturedCameraFrame& frame);

struct CameraCapture {
    Mutex camMutex;  // start and stop
    std::unique_ptr<cam::CameraSource> source VORLYN_GUARDED_BY(camMutex);
    std::string startFailure VORLYN_GUARDED_BY(camMutex);
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> generation{0};  // advanced by every start and stop
    std::atomic<std::uint64_t> dropped{0};     // for the life of the process

    // Shared, so that the delivery thread can take them without copying a function.
    Mutex sinkMutex;
    std::shared_ptr<const FrameSink> sink VORLYN_GUARDED_BY(sinkMutex);
    std::shared_ptr<const FrameSink> preview VORLYN_GUARDED_BY(sinkMutex);

    // Declared last, so the generation, mutex and sinks that delivery uses are constructed before
    // it.
    LatestFrameDelivery delivery{generation, [this](const CapturedCameraFrame& frame) { Deliver(*this, frame); }};
};

CameraCapture& Capture() {
    // Never destroyed, because camera and delivery threads may still use it while the process
    // exits.
    static auto& capture = *new CameraCapture;
    return capture;
}

// The local shared pointers keep both functions alive through the calls, even if a stop or a new
// sink replaces them meanwhile. The pixels belong to the frame, so a function that needs them
// later must copy them.
void Deliver(CameraCapture& capture, const CapturedCameraFrame& frame) {
    std::shared_ptr<const FrameSink> sink;
    std::shared_ptr<const FrameSink> preview;
    {
        MutexLock lock(capture.sinkMutex);
        sink = capture.sink;
        preview = capture.preview;
    }
    const std::uint64_t size = frame.bgra.size();
    if (sink) (*sink)(frame.width, frame.height, frame.bgra.data(), size);
    if (preview) (*preview)(frame.width, frame.height, frame.bgra.data(), size);
}

// What one start of the capture hands the camera's thread.
struct Tap {
    std::uint64_t generation = 0;
    std::uint64_t frames = 0;  // the camera thread's only
};

void OnFrame(Tap& tap, const cam::CameraFrame& frame) {
    CameraCapture& capture = Capture();
    // A tap keeps the generation of its own start, so a late picture from a stopped run ends here.
    if (tap.generation != capture.generation.load()) return;
    if (frame.width < 1 || frame.height < 1) return;
    // Widened to 64 bits before multiplying, so a large size cannot wrap. A 1920 x 1080 picture
    // needs 1920 * 1080 * 4 = 8,294,400 bytes; a shorter buffer is skipped, and a longer one is
    // cut to that length below.
    const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(frame.width)} *
                                static_cast<std::uint32_t>(frame.height) * 4;
    if (frame.bgra.size() < bytes) return;
    ++tap.frames;
    if (tap.frames == 1 || tap.frames % kReceivedLogEvery == 0) {
        Log()->info("[CAMERA-CAPTURE] Received frame {} ({}x{}, BGRA).", tap.frames, frame.width, frame.height);
    }
    capture.delivery.Submit(frame.width, frame.height, tap.generation, frame.bgra.first(bytes));
}

void OnDropped(std::uint64_t count, std::string_view reason) {
    if (count == 0) return;
    const std::uint64_t before = Capture().dropped.fetch_add(count);
    const std::uint64_t total = before + count;
    // A count can jump over a multiple of 100, so the quotients are compared: 98 lost and 5 more
    // make 103, and 103 / 100 = 1 differs from 98 / 100 = 0, which logs.
    if (before == 0 || total / kDroppedLogEvery != before / kDroppedLogEvery) {
        Log()->warn("[CAMERA-CAPTURE] Dropped {} frame(s): {}", total, reason.empty() ? "unknown" : reason);
    }
}

constexpr const char* kAccessDenied = "this user may not open it (not in the \"video\" group)";

void LogAccessDenied() {
    Log()->error("[MEDIA] Camera access is DENIED. To allow it, {}, then try again.", cam::kVideoGroupHint);
}

void SetPreview(CameraCapture& capture, FrameSink preview) {
    auto shared = preview ? std::make_shared<const FrameSink>(std::move(preview)) : nullptr;
    MutexLock lock(capture.sinkMutex);
    capture.preview = std::move(shared);
}

}  // namespace

void StartCameraPreview(FrameSink preview, const std::string& deviceId) {
    CameraCapture& capture = Capture();
    MutexLock lock(capture.camMutex);
    // A start while the camera runs changes nothing: the camera and the preview already in place
    // stay.
    if (capture.running.load()) return;
    // The addition returns the old value, so from 4 the counter becomes 5 and this run's pictures
    // carry 5.
    const std::uint64_t generation = capture.generation.fetch_add(1) + 1;

    const cam::CameraListing listing = cam::ListCameras();
    const cam::CameraDevice* device = nullptr;
    for (const cam::CameraDevice& camera : listing.cameras) {
        if (!deviceId.empty() && camera.id == deviceId) device = &camera;
    }
    // An empty id, or one that matches no listed camera, falls back to the first in the list. The
    // pointer refers into the listing, which has to stay alive until the camera is opened.
    if (device == nullptr && !listing.cameras.empty()) device = &listing.cameras.front();
    if (device == nullptr) {
        if (listing.accessDenied) {
            capture.startFailure = kAccessDenied;
            return LogAccessDenied();
        }
        capture.startFailure = "no camera is connected";
        Log()->warn("[MEDIA] No camera found on this machine.");
        return;
    }

    auto opened = cam::OpenCamera(device->id);
    if (!opened) {
        if (opened.error().kind == cam::CameraError::Kind::AccessDenied) {
            capture.startFailure = kAccessDenied;
            return LogAccessDenied();
        }
        const std::string text = opened.error().text.empty() ? "unknown" : opened.error().text;
        capture.startFailure = "it could not be opened (" + text + ")";
        Log()->error("[MEDIA] Could not open the camera: {}", text);
        return;
    }
    std::unique_ptr<cam::CameraSource> source = std::move(*opened);

    // Set before the camera starts, so that the first picture already finds it; a failed start
    // takes it out again.
    SetPreview(capture, std::move(preview));
    // Each run gets its own tap, owned by the frame callback, so frame counts begin at 1 again and
    // an old callback cannot touch the new run's count.
    auto tap = std::make_shared<Tap>(Tap{generation});
    const auto started = source->Start({
        .frame = [tap](const cam::CameraFrame& frame) { OnFrame(*tap, frame); },
        .dropped = OnDropped,
        .ended = [](std::string_view reason) {
            Log()->warn("[CAMERA-CAPTURE] The camera stopped delivering: {}", reason);
        },
    });
    if (!started) {
        capture.startFailure = "it would not start (" + started.error().text + ")";
        SetPreview(capture, nullptr);
        Log()->error("[CAMERA-CAPTURE] Camera data output rejected.");
        Log()->error("[CAMERA-CAPTURE] {}", started.error().text);
        return;
    }
    capture.source = std::move(source);
    capture.startFailure.clear();
    // Set only once the source is stored, so a stop that sees it true can rely on the source being
    // there.
    capture.running.store(true);
    Log()->info("[MEDIA] Camera test started on '{}'.", capture.source->Device().name);
}

void StopCameraPreview() {
    CameraCapture& capture = Capture();
    MutexLock lock(capture.camMutex);
    if (!capture.running.exchange(false)) return;
    // The generation moves on first, so pictures that still arrive are turned away; then the
    // waiting one is discarded, the camera stopped and the preview removed. Discarding first would
    // let a late picture take the emptied place.
    capture.generation.fetch_add(1);
    capture.delivery.DiscardWaiting();
    capture.source->Stop();
    capture.source.reset();
    SetPreview(capture, nullptr);
    Log()->info("[MEDIA] Camera test stopped.");
}

bool CameraPreviewRunning() { return Capture().running.load(); }

// Waits for a start in progress, since it takes the same mutex. The text is the last failed
// start's reason; a successful start empties it, and a stop leaves it alone.
std::string CameraStartFailure() {
    CameraCapture& capture = Capture();
    MutexLock lock(capture.camMutex);
    return capture.startFailure;
}

// May be called before, during or after a run; stopping removes only the preview, so this sink
// serves the next run too. An empty function removes it.
void SetCameraFrameSink(FrameSink sink) {
    auto shared = sink ? std::make_shared<const FrameSink>(std::move(sink)) : nullptr;
    CameraCapture& capture = Capture();
    MutexLock lock(capture.sinkMutex);
    capture.sink = std::move(shared);
}

}  // namespace vorlyn::media
