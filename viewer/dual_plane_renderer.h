#pragma once

// The session's renderer: it keeps the exact plane (the host's desktop as packed BGRA words, fed by the tile
// decoder) and the video plane (the latest decoded picture), decides per 32 x 32 tile which of them is drawn from
// the plane states the decoder publishes, holds a tile on its exact copy while the video plane has not caught up
// with the generation the host handed it over at, summarises its decisions as a plane digest for the host, tracks
// the picture being built, and presents: through the plane compositor into a surface for the canvas, or composed
// on its own into packed pixels for the frame delivery callback.
// The tile decoder holds Lock() across a whole tile frame so that nothing reads a half-applied frame.

#include "host/capture/codec/tile_plane_state.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "viewer/render/plane_compositor.h"
#include "viewer/render/presentation_wake.h"
#include "viewer/render/row_span.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vorlyn {

enum class PictureTransition : std::uint8_t {
    Reset = 0,
};

// What the decoder hands over with every publication of its tile grid.
struct PlaneDiagnostics {
    std::uint64_t lastPresentedVideoGeneration = 0;
    std::uint64_t judgedVideoGeneration = 0;  // V: the video generation tiles are judged against
    std::uint64_t presentedWithoutGeneration = 0;
    std::uint64_t handoffsWithoutGeneration = 0;
    std::uint64_t publishSequence = 0;
    std::uint64_t ownershipWatermark = 0;

    bool operator==(const PlaneDiagnostics&) const = default;
};

enum class PictureState : std::uint32_t {
    Pending = 0,
    TilesComplete = 1,
    Video = 2,
};

struct RendererPicture {
    PictureState state = PictureState::Pending;
    std::uint64_t id = 0;  // +1 per BeginPicture; 0 = none begun
    std::uint64_t resetCount = 0;
    std::uint64_t requiredVideoGeneration = 0;
    std::uint32_t requiredVideoEpoch = 0;
    bool presented = false;
    std::uint64_t generation = 0;  // host generation of the current base picture
};

// The per-tile decisions as the viewer reports them to the host.
struct PlaneDigest {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::uint64_t videoGeneration = 0;  // V when the mask last changed
    std::uint64_t maskHash = 0;         // FNV-1a 64 of the mask bytes in tile order
    std::uint64_t ownershipWatermark = 0;
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> rowCounts;  // exact tiles per row, at most 255
};

// Whether a tile draws from the exact plane, judged against the video generation V; `showsExact` is the tile's
// previous decision. Exact when the exact plane owns the tile with pixels already uploaded, or (held) when the
// host moved it to video at a generation the video plane has not reached while it was drawn exact.
constexpr bool TileDrawsExact(const TilePlaneState& state, std::uint64_t judgedVideoGeneration) {
    return ShowsExactUnderRule(state, judgedVideoGeneration);
}
// Drawn exact only because the video plane has not caught up yet.
constexpr bool TileHeld(const TilePlaneState& state, std::uint64_t judgedVideoGeneration) {
    return !ExactLowerBound(state, judgedVideoGeneration) && TileDrawsExact(state, judgedVideoGeneration);
}

class ClientD3D11Renderer {
public:
    // Milliseconds of a monotonic clock (the hold timing).
    using Clock = std::function<std::int64_t()>;
    // The compositor's surface, its width and height, and the picture id.
    using SurfaceRenderCallback = std::function<void(const ComposedSurface&, std::uint32_t, std::uint32_t,
                                                     std::uint64_t)>;
    // Packed pixels, width, height, the picture id and the rows that changed since the last frame taken; false when
    // the frame was not taken (its changed rows then come again with the next).
    using FrameDeliveryCallback =
        std::function<bool(const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint64_t, render::RowSpan)>;
    // Makes the compositor when a surface render callback is installed.
    using CompositorFactory = std::function<std::unique_ptr<MacPlaneCompositor>()>;

    static constexpr std::int64_t kStallMs = 299;
    static constexpr std::uint32_t kHoldStallArbitrations = 90;

    ClientD3D11Renderer();
    explicit ClientD3D11Renderer(Clock clock, CompositorFactory compositorFactory = {});
    ClientD3D11Renderer(const ClientD3D11Renderer&) = delete;
    ClientD3D11Renderer& operator=(const ClientD3D11Renderer&) = delete;

    // Recursive: the tile decoder holds it across a frame and calls the methods below, which take it too.
    std::recursive_mutex& Lock() { return lock_; }

    bool Initialize(std::uintptr_t window, std::uint32_t width, std::uint32_t height);
    // Composes through a compositor from now on; false (nothing stored) when no compositor can be made ready.
    bool SetSurfaceRenderCallback(SurfaceRenderCallback callback);
    void SetFrameDeliveryCallback(FrameDeliveryCallback callback);

    // The exact plane becomes width x height (zeroed when the size changed), overwritten by `pixels` when given
    // (width x height packed BGRA words).
    void UpdateHostTexture(std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels);
    // Copies the source rows of the rectangle into the exact plane, clipped to it.
    void UpdateHostSubregion(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                             const std::uint32_t* source, std::size_t sourceStrideBytes);

    void BeginPicture(PictureTransition transition, std::uint64_t generation);
    // The picture's tiles are all in the exact plane.
    void CompletePictureTiles();
    RendererPicture Picture() const;
    // The canvas has shown a frame of this picture; true when the picture now counts as presented.
    bool MarkPicturePresented(std::uint64_t pictureId);

    // A new video epoch drops the video plane; a picture already showing video becomes a new picture.
    void SetVideoEpoch(std::uint32_t epoch);
    // A decoded picture for the compositor (BGRA only); `generation` 0 = unknown. Refused without a compositor,
    // for an empty picture, and below the highest uploaded generation or the picture's generation.
    bool UploadVideoPixelBuffer(const VideoPixelBuffer& buffer, std::uint64_t generation);
    // A decoded picture for composing without a compositor (copied); refused like the above.
    bool UploadVideoFrameBgra(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                              std::size_t strideBytes, std::uint64_t generation);

    // Replaces the stored tile grid unless `diagnostics.publishSequence` is older than the last one taken; a grid
    // of unchanged size keeps each tile's draw decision (showsExact). Then re-arbitrates every tile.
    void PublishPlaneState(std::span<const TilePlaneState> states, std::uint32_t columns, std::uint32_t rows,
                           const PlaneDiagnostics& diagnostics);
    // Decides every tile again; `tickOnly` (the presentation watchdog's tick) neither counts hold rounds nor
    // marks the picture dirty.
    void ArbitrateAllTiles(bool tickOnly);
    // Fills `digest` when the mask or the watermark changed since the last digest taken.
    bool TakePlaneDigest(PlaneDigest& digest);

    void ResetTileMask(std::uint8_t value);
    void FlushTileMask() {}

    // Hands the latest picture to the canvas when something changed and the picture may be shown; true when a
    // frame was handed on.
    bool PresentLatestFrame();
    bool PresentationFailed() const;
    // Returns once something new wants presenting since the last return, or after `limit`.
    void WaitForPresentation(std::chrono::milliseconds limit);

    bool VideoPlaneActive() const;
    void ClearVideoPlaneActive();

    // Read by the presentation watchdog and the tile decoder.
    bool AnyHeld() const { return anyHeld_.load(); }
    bool TakeHoldTimedOut() { return holdTimedOut_.exchange(false); }
    bool TakeHoldStall() { return holdStall_.exchange(false); }
    std::uint32_t HeldTileCount() const;
    std::uint64_t OwedGeneration() const;
    std::uint64_t LastArbitratedVideoGeneration() const;

    // Snapshots for the canvas, tests and diagnostics.
    std::uint32_t ExactWidth() const;
    std::uint32_t ExactHeight() const;
    std::vector<std::uint32_t> ExactPixels() const;
    std::vector<TilePlaneState> PlaneStates() const;
    std::uint32_t GridColumns() const;
    std::uint32_t GridRows() const;
    PlaneDiagnostics Diagnostics() const;
    std::uint64_t StalePublications() const;
    std::vector<std::uint8_t> TileMask() const;
    // The per-tile choice (1 = exact) of the latest presentation, columns of 32 pixels across its width; for the
    // frame delivery callback, which runs before the next presentation can change it.
    std::vector<std::uint8_t> PresentedMask() const;
    std::uint64_t HighestUploadedVideoGeneration() const;
    bool Dirty() const;

private:
    // Something wants presenting; the pixels of `changed` rows (all rows when not given) differ from the last frame.
    void MarkDirtyLocked(render::RowSpan changed);
    void MarkDirtyLocked() { MarkDirtyLocked(render::RowSpan::All(exactHeight_)); }
    // Composes the changed rows into the kept composition (all of it when it is not current); returns them.
    render::RowSpan ComposeOnCpuLocked() VORLYN_REQUIRES(presentMutex_);
    void ArbitrateLocked(bool tickOnly);
    bool AnyTileHeldLocked() const;
    bool PictureMayShowLocked(bool held) const;
    // Fills `mask` (columns x rows of the exact plane) by the draw rule; tiles the grid lacks take `fallback`.
    void BuildPresentMaskLocked(std::vector<std::uint8_t>& mask, std::uint8_t fallback) const;
    void ResetExactToVideoSizeLocked(bool upload);

    Clock clock_;
    CompositorFactory compositorFactory_;

    Mutex presentMutex_;  // serialises PresentLatestFrame; taken before the renderer lock
    mutable std::recursive_mutex lock_;

    std::unique_ptr<MacPlaneCompositor> compositor_;
    // Held by pointer so that a presentation calls a callback outside the lock without copying it.
    std::shared_ptr<const SurfaceRenderCallback> surfaceCallback_;
    std::shared_ptr<const FrameDeliveryCallback> frameCallback_;

    RendererPicture picture_;
    std::vector<std::uint32_t> composition_ VORLYN_GUARDED_BY(presentMutex_);  // the CPU composition
    std::vector<std::uint8_t> presentMask_;    // kept between presentations
    std::vector<std::uint8_t> nextMask_;       // the mask being built, compared with the last
    render::RowSpan changedRows_;              // since the last frame the callback took
    bool compositionCurrent_ = false;          // composition_ holds the last frame composed on the CPU
    bool dirty_ = false;
    PresentationWake presentationWake_;  // raised with every dirty_
    bool presentationFailed_ = false;
    std::uint32_t videoEpoch_ = 0;

    bool ready_ = false;
    std::uintptr_t window_ = 0;
    std::uint32_t viewWidth_ = 0;
    std::uint32_t viewHeight_ = 0;

    std::uint32_t exactWidth_ = 0;
    std::uint32_t exactHeight_ = 0;
    std::vector<std::uint32_t> exactCopy_;
    std::uint32_t videoWidth_ = 0;
    std::uint32_t videoHeight_ = 0;
    std::vector<std::uint32_t> videoCopy_;
    std::uint64_t highestUploadedVideoGeneration_ = 0;
    bool videoPlaneActive_ = false;

    std::vector<std::uint8_t> tileMask_;  // 1 = draw exact
    std::uint32_t maskColumns_ = 0;
    std::uint32_t maskRows_ = 0;
    bool maskChanged_ = false;
    std::uint64_t maskHash_ = 0;
    std::uint64_t maskChangeHash_ = 0;
    std::uint64_t maskChangeWatermark_ = 0;
    std::uint64_t maskChangeVideoGeneration_ = 0;
    std::vector<std::uint8_t> rowCounts_;

    std::uint64_t lastPublishSequence_ = 0;
    std::uint64_t stalePublications_ = 0;
    std::vector<TilePlaneState> grid_;
    std::uint32_t gridColumns_ = 0;
    std::uint32_t gridRows_ = 0;
    PlaneDiagnostics diagnostics_;

    std::vector<std::uint32_t> holdCounters_;
    std::vector<std::int64_t> holdStartMs_;  // 0 = not held
    std::atomic<bool> holdTimedOut_{false};
    std::atomic<bool> anyHeld_{false};
    std::uint32_t heldTiles_ = 0;
    std::uint64_t owedGeneration_ = 0;
    std::uint64_t lastArbitratedVideoGeneration_ = 0;
    std::uint64_t videoGenerationAtChange_ = 0;
    std::int64_t videoChangeMs_ = 0;
    std::atomic<bool> holdStall_{false};
};

}  // namespace vorlyn
