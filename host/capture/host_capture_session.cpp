/*
 * Prepares capture for a hosting period: picks an even canvas size for the main display, then
 * sizes the tile, ownership and damage state to the grid derived from it. The size comes from a
 * chain of rules over CaptureSizeInputs, which Initialize fills from the display list, the
 * environment and process settings. Initialize holds the configuration's mutex throughout and
 * takes the tile plane's frame mutex inside it. The tile worker waits in WaitForReadyFrame, while
 * resizes and client requests ask for complete tile frames through atomic flags.
 */
#include "host/capture/host_capture_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/profile/stream_profile_policy.h"
#include "host/capture/source/capture_filter.h"
#include "host/capture/source/display_source.h"
#include "host/capture/source/x11_display_entries.h"
#include "platform/clock.h"
#include "platform/x11/x11_screen_capture.h"

namespace vorlyn {

std::atomic<std::int64_t> g_lastDepositAt{0};
std::atomic<std::int32_t> g_monitorOffsetX{0};
std::atomic<std::int32_t> g_monitorOffsetY{0};

namespace {

constexpr std::uint32_t kMinWidthOverride = 640;
constexpr std::uint32_t kFallbackWidth = 1920;
constexpr std::uint32_t kFallbackHeight = 1080;
constexpr double kBalancedMaxWidth = 2560.0;
constexpr double kBalancedMaxHeight = 1600.0;
constexpr std::uint32_t kNativeMaxWidth = 7680;
constexpr std::uint32_t kNativeMaxHeight = 4320;
constexpr std::uint64_t kMaxCanvasPixels = 16'777'216;
// No capture edge beyond this: larger frames are refused by the frame preparer anyway.
constexpr std::uint64_t kMaxCaptureEdge = 16384;
constexpr std::uint32_t kStartBitrateCapBps = 2'500'000;
constexpr std::uint64_t kResetFrameBudgetTier = 131'072;
constexpr std::int64_t kKeyframeRequestGapNs = 75'000'000;

// Clears the lowest bit, so it rounds down: 1081 becomes 1080. A value of 1 becomes 0, which
// ChooseCaptureSize treats as no size.
std::uint32_t MakeEven(std::uint64_t value) { return static_cast<std::uint32_t>(value & ~std::uint64_t{1}); }

// Unsigned decimal digits only; empty for anything else, including values too large to be a width.
std::optional<std::uint32_t> ParseWidthOverride(const std::optional<std::string>& text) {
    // Nine digits stay below 1,000,000,000 and so always fit 32 bits.
    if (!text || text->empty() || text->size() > 9) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, error] = std::from_chars(text->data(), end, value);
    // The end check refuses trailing text: "1920px" parses as 1920 but stops before the end.
    if (error != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<CaptureSize> WidthOverrideSize(const CaptureSizeInputs& in) {
    const std::optional<std::uint32_t> value = ParseWidthOverride(in.widthOverride);
    // Written as a negated "greater than" so that NaN bounds are refused along with zero and
    // negative ones; the division below needs a positive width.
    if (!value || *value < kMinWidthOverride || !(in.boundsWidth > 0.0) || !(in.boundsHeight > 0.0)) {
        return std::nullopt;
    }
    // Multiply before dividing so whole results stay whole.
    const double width = std::trunc(in.boundsWidth * *value / in.boundsWidth);
    // The height keeps the display's proportions: bounds of 1440 x 900 with an override of 1920
    // give 900 * 1920 / 1440 = 1200.
    const double height = std::trunc(in.boundsHeight * *value / in.boundsWidth);
    // An oversized override is dropped, not clamped, and the next rule decides. On a 1440 x 900
    // display 6000 would mean 6000 x 3750, or 22,500,000 pixels, which is over the canvas limit.
    if (width > kMaxCaptureEdge || height > kMaxCaptureEdge || width * height > kMaxCanvasPixels) {
        return std::nullopt;
    }
    return CaptureSize{MakeEven(static_cast<std::uint64_t>(width)), MakeEven(static_cast<std::uint64_t>(height))};
}

std::optional<CaptureSize> NativeDetailSize(const CaptureSizeInputs& in) {
    if (!in.sharpTextMode || !in.nativeDetail || !(in.boundsWidth > 0.0) || !(in.boundsHeight > 0.0) ||
        !(in.backingScale > 0.0)) {
        return std::nullopt;
    }
    const double w = std::trunc(in.boundsWidth * in.backingScale);
    const double h = std::trunc(in.boundsHeight * in.backingScale);
    // The edge limits alone are not enough: 7680 x 4320 is 33,177,600 pixels, about twice the
    // canvas limit, while 5120 x 2880 passes with 14,745,600. A refused size falls through to
    // BalancedSize.
    if (w < 1.0 || h < 1.0 || w > kNativeMaxWidth || h > kNativeMaxHeight || w * h > kMaxCanvasPixels) {
        return std::nullopt;
    }
    return CaptureSize{MakeEven(static_cast<std::uint64_t>(w)), MakeEven(static_cast<std::uint64_t>(h))};
}

CaptureSize BalancedSize(const CaptureSizeInputs& in) {
    if (in.pixelWidth == 0 || in.pixelHeight == 0) {
        return {};
    }
    // One factor for both sides keeps the proportions, and the 1.0 prevents enlarging. For 5120 x
    // 2880 the candidates are 0.5 and about 0.56, so 0.5 wins and gives 2560 x 1440.
    const double scale = std::min({kBalancedMaxWidth / in.pixelWidth, kBalancedMaxHeight / in.pixelHeight, 1.0});
    const auto side = [scale](std::uint32_t pixels) {
        // On a very thin display the shorter side could scale down to 0; the floor of 2 keeps it
        // usable and even.
        return std::max(MakeEven(static_cast<std::uint64_t>(pixels * scale)), std::uint32_t{2});
    };
    return CaptureSize{side(in.pixelWidth), side(in.pixelHeight)};
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copies at most 64 characters. Cutting cannot make a long width valid, because
    // ParseWidthOverride refuses more than nine.
    return std::string(value, strnlen(value, 64));
}

}  // namespace

CaptureSize ChooseCaptureSize(const CaptureSizeInputs& inputs) {
    CaptureSize size;
    if (const auto overridden = WidthOverrideSize(inputs)) {
        size = *overridden;
    } else if (const auto native = NativeDetailSize(inputs)) {
        size = *native;
    } else {
        size = BalancedSize(inputs);
    }
    // This also catches an override or native size with a side rounded down to 0. Such a size goes
    // straight to the fallback and does not try the remaining rules.
    if (size.width == 0 || size.height == 0) {
        size = CaptureSize{kFallbackWidth, kFallbackHeight};
    }
    return size;
}

HostCaptureSession::HostCaptureSession(std::shared_ptr<platform::ScreenCaptureBackend> backend)
    : backend_(std::move(backend)) {}

// Capture has to stop before the members go: the threads work on them, and destroying a
// std::thread that is still joinable terminates the process.
HostCaptureSession::~HostCaptureSession() { StopCaptureThread(); }

std::shared_ptr<platform::ScreenCaptureBackend> HostCaptureSession::Backend() {
    MutexLock lock(backendMutex_);
    // Checked under the mutex so that simultaneous first callers share one backend. If creation
    // yields null, nothing is kept and the next call tries again.
    if (!backend_) {
        backend_ = platform::MakeX11ScreenCaptureBackend();
    }
    return backend_;
}

std::int64_t HostCaptureSession::NowNs() const {
    return steadyNowNs != nullptr ? steadyNowNs() : platform::SteadyNanoseconds();
}

void HostCaptureSession::ResetNetworkTelemetry() {
    // Held across both resets, so code holding the frame mutex never sees the budget half reset.
    // The telemetry's own mutex comes later in the lock order and may be taken inside.
    MutexLock tiles(tiles_.FrameMutex());
    telemetry_.Reset();
    // The tile budget starts over from a middle tier with no queueing delay measured.
    TileBudgetState& budget = tiles_.Encoder().budget;
    budget.smoothedQueueDelayMs = 0.0f;
    budget.frameBudgetTier = kResetFrameBudgetTier;
    budget.tierChangedAt = 0;
    analysis::AdaptiveQualityController::Instance().Reset();
}

void HostCaptureSession::PrepareFreshViewerSession() {
    videoPlane.ResetForHostingPeriod();
    telemetry_.ResetAckedBytesTotal();
    // Called before the block below because it takes the tile plane's frame mutex itself.
    ResetNetworkTelemetry();

    // ---- Tile plane and plane ownership: a fresh budget, no loans, nothing degraded ----
    {
        MutexLock tiles(tiles_.FrameMutex());
        tiles_.Encoder().ResetForHostingPeriod(g_lanOnlyStream.load());
        tiles_.Ownership().ClearLoans();
    }

    // 80 % of the profile's byte budget, in bits per second.
    const std::uint32_t maxBytes = CreateStreamProfilePolicy(g_networkProfile.load())->GetMaxBytesPerSecond();
    // Eight bits times 4/5 is 32/5: a budget of 300,000 bytes per second starts at 1,920,000 bits
    // per second, and from 390,625 upwards the cap applies. The 64-bit operand keeps the
    // multiplication from overflowing. A budget of 0 starts at the cap.
    const std::uint64_t bitrate =
        maxBytes != 0 ? std::min<std::uint64_t>(std::uint64_t{maxBytes} * 32 / 5, kStartBitrateCapBps)
                      : kStartBitrateCapBps;
    videoPlane.SetStartBitrate(static_cast<std::uint32_t>(bitrate));
}

void HostCaptureSession::Initialize() {
    const auto& log = common::Logger::GetCoreLogger();
    // Held to the end, since ResizeBuffersForCurrentResolution requires its caller to hold this
    // mutex exclusively.
    std::unique_lock config(config_.Mutex());

    videoPlane.ClearAtInitialize();
    const std::uint32_t epoch = videoPlane.BeginNewEpoch();
    videoPlane.AuRing().ResetVideoDamage();
    ingest_.ResetTileSlot();
    {
        MutexLock tiles(tiles_.FrameMutex());
        tiles_.Ownership().ResetDigestState();
    }
    log->info("[CAPTURE] Fresh video epoch {}: previous encoder, queued video and retained capture cleared.", epoch);

    CaptureSizeInputs inputs;
    // Without a display list or a main display the inputs keep their zero bounds. The width
    // override and native detail then do not apply either, and the canvas becomes 1920 x 1080 with
    // offset (0, 0).
    if (const auto displays = Backend()->ListDisplays()) {
        // Global coordinates put the main display's origin at (0, 0); X11 has one pixel per point.
        const macdisplay::X11DisplayEntries converted = macdisplay::ToDisplayEntries(*displays);
        for (const macdisplay::DisplayEntry& entry : converted.entries) {
            if (entry.id != converted.mainDisplay) {
                continue;
            }
            inputs.boundsX = entry.bounds.x;
            inputs.boundsY = entry.bounds.y;
            inputs.boundsWidth = entry.bounds.width;
            inputs.boundsHeight = entry.bounds.height;
            inputs.pixelWidth = static_cast<std::uint32_t>(entry.modePixelWidth.value_or(0));
            inputs.pixelHeight = static_cast<std::uint32_t>(entry.bounds.height);
        }
    }
    inputs.widthOverride = EnvironmentValue("VORLYN_CAPTURE_WIDTH");
    inputs.sharpTextMode = g_sharpTextMode;
    inputs.nativeDetail = NativeCaptureDetailEnabled();
    const CaptureSize size = ChooseCaptureSize(inputs);
    config_.SetCanvas(size.width, size.height);
    g_monitorOffsetX.store(static_cast<std::int32_t>(inputs.boundsX));
    g_monitorOffsetY.store(static_cast<std::int32_t>(inputs.boundsY));
    config_.MarkInitialized();

    videoPlane.DecideEncoderAtInitialize();

    ResizeBuffersForCurrentResolution();
    fullTileFrameRequested.store(true);
    fullTileFrameSent.store(false);
    log->info("[CAPTURE] HostCaptureSession initialized for the local display ({}x{})", config_.Width(),
              config_.Height());
}

void HostCaptureSession::ResizeBuffersForCurrentResolution() {
    // Must come first: the frame bytes, tile count and grid read below are derived here from the
    // canvas.
    config_.DeriveSizes();
    tiles_.ResizeSlots(config_.FrameBytes(), config_.Width(), config_.Height());
    // ---- Tile plane, plane ownership and video damage follow the grid ----
    const std::size_t tileCount = config_.TileCount();
    // The clamp to 0 matters because a negative int converted to size_t would ask for an enormous
    // buffer.
    tiles_.Encoder().Resize(config_.FrameBytes(), tileCount,
                            static_cast<std::size_t>(std::max(config_.MaxEncodedFrameBytes(), 0)));
    tiles_.Ownership().Resize(static_cast<std::uint32_t>(config_.TilesX()),
                              static_cast<std::uint32_t>(config_.TilesY()));
    videoPlane.AuRing().ResizeVideoDamage(tileCount);
    // A complete frame from the old grid no longer counts. Clearing this flag also lifts the
    // throttle in RequestKeyframeFromClient until a new one has gone out.
    fullTileFrameSent.store(false);
    fullTileFrameRequested.store(true);
}

bool HostCaptureSession::WaitForReadyFrame(std::chrono::milliseconds timeout) {
    // While capture is stopped this waits out the timeout too: returning at once would spin the tile worker.
    return tiles_.WaitForWork(timeout, [this](bool slotReady) {
        if (!ingest_.Running()) {
            return false;
        }
        // Video damage not yet settled against the tile plane is work too (hand-offs).
        const VideoAuRing::DamageProgress progress = videoPlane.AuRing().VideoDamageProgress();
        // With captured serial 12 and resolved serial 10 the worker wakes even if no slot is
        // ready.
        return progress.capturedSerial > progress.resolvedSerial || slotReady;
    });
}

void HostCaptureSession::RequestKeyframeFromClient() {
    // The gap is 75 ms: a request 40 ms after a complete frame is dropped, one at 75 ms is
    // accepted. If none has been sent since the last resize, the request always passes.
    if (fullTileFrameSent.load() && NowNs() - lastFullTileFrameAt.load() < kKeyframeRequestGapNs) {
        return;  // a complete tile frame just went out
    }
    fullTileFrameRequested.store(true);
}

void HostCaptureSession::DrainMoves(std::vector<PendingMove>& out) { ingest_.DrainMoves(out); }

void HostCaptureSession::MarkAllTilesSuspect() { ingest_.MarkWholeFrameDirty(); }

}  // namespace vorlyn
