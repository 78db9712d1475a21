#include "viewer/dual_plane_renderer.h"

#include "foundation/logger.h"
#include "host/session/stream/record_sizes.h"
#include "platform/clock.h"
#include "viewer/render/tile_compose.h"

#include <algorithm>
#include <cstring>

namespace vorlyn {
namespace {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

std::int64_t RendererSteadyMs() { return platform::SteadyNanoseconds() / 1'000'000; }

std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = kFnvOffset;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

ClientD3D11Renderer::ClientD3D11Renderer() : ClientD3D11Renderer(RendererSteadyMs) {}

ClientD3D11Renderer::ClientD3D11Renderer(Clock clock, CompositorFactory compositorFactory)
    : clock_(std::move(clock)), compositorFactory_(std::move(compositorFactory)) {
    if (!compositorFactory_) compositorFactory_ = [] { return std::make_unique<MacPlaneCompositor>(); };
}

bool ClientD3D11Renderer::Initialize(std::uintptr_t window, std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(lock_);
    window_ = window;
    viewWidth_ = width;
    viewHeight_ = height;
    ready_ = true;
    common::Logger::GetCoreLogger()->info("[RENDERER] Dual-plane renderer initialized ({}x{})", width, height);
    return true;
}

bool ClientD3D11Renderer::SetSurfaceRenderCallback(SurfaceRenderCallback callback) {
    std::lock_guard lock(lock_);
    std::unique_ptr<MacPlaneCompositor> compositor = compositorFactory_();
    if (!compositor || !compositor->Ready()) return false;
    compositor_ = std::move(compositor);
    surfaceCallback_ = std::make_shared<const SurfaceRenderCallback>(std::move(callback));
    if (!exactCopy_.empty()) {
        compositor_->UploadExact(exactWidth_, exactHeight_, exactCopy_.data(), 0, 0, exactWidth_, exactHeight_);
    }
    common::Logger::GetCoreLogger()->info("[RENDERER] Metal dual-plane composition enabled.");
    return true;
}

void ClientD3D11Renderer::SetFrameDeliveryCallback(FrameDeliveryCallback callback) {
    std::lock_guard lock(lock_);
    frameCallback_ = callback ? std::make_shared<const FrameDeliveryCallback>(std::move(callback)) : nullptr;
}

void ClientD3D11Renderer::UpdateHostTexture(std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels) {
    std::lock_guard lock(lock_);
    const std::size_t count = std::size_t{width} * height;
    if (width != exactWidth_ || height != exactHeight_ || exactCopy_.size() != count) {
        exactWidth_ = width;
        exactHeight_ = height;
        exactCopy_.assign(count, 0);
    }
    if (pixels != nullptr) std::copy_n(pixels, count, exactCopy_.begin());
    if (compositor_ && count != 0) compositor_->UploadExact(width, height, exactCopy_.data(), 0, 0, width, height);
    MarkDirtyLocked();
}

void ClientD3D11Renderer::UpdateHostSubregion(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                              std::uint32_t height, const std::uint32_t* source,
                                              std::size_t sourceStrideBytes) {
    std::lock_guard lock(lock_);
    if (source == nullptr || exactCopy_.empty() || x >= exactWidth_) return;
    const std::size_t columns = std::min<std::size_t>(width, exactWidth_ - x);
    const auto* sourceBytes = reinterpret_cast<const std::uint8_t*>(source);
    for (std::uint32_t row = 0; row < height && y + row < exactHeight_; ++row) {
        std::memcpy(exactCopy_.data() + std::size_t{y + row} * exactWidth_ + x, sourceBytes + row * sourceStrideBytes,
                    columns * 4);
    }
    if (compositor_ && y < exactHeight_) {
        compositor_->UploadExact(exactWidth_, exactHeight_, exactCopy_.data(), x, y, width, height);
    }
    MarkDirtyLocked(render::RowSpan{y, y + std::min(height, exactHeight_ - std::min(y, exactHeight_))});
}

void ClientD3D11Renderer::BeginPicture(PictureTransition transition, std::uint64_t generation) {
    std::lock_guard lock(lock_);
    const bool hadPicture = picture_.id != 0;
    ++picture_.id;
    if (transition == PictureTransition::Reset || !hadPicture) ++picture_.resetCount;
    picture_.presented = false;
    picture_.state = PictureState::Pending;
    if (transition == PictureTransition::Reset) {
        picture_.generation = generation;
        videoPlaneActive_ = false;
        videoCopy_.clear();
        if (compositor_) compositor_->ClearVideo();
    }
    MarkDirtyLocked();
}

void ClientD3D11Renderer::CompletePictureTiles() {
    std::lock_guard lock(lock_);
    if (!picture_.presented) picture_.state = PictureState::TilesComplete;
    MarkDirtyLocked();
}

RendererPicture ClientD3D11Renderer::Picture() const {
    std::lock_guard lock(lock_);
    return picture_;
}

bool ClientD3D11Renderer::MarkPicturePresented(std::uint64_t pictureId) {
    std::lock_guard lock(lock_);
    if (pictureId == 0 || pictureId != picture_.id) return false;
    const bool videoReached = picture_.state == PictureState::Video && picture_.requiredVideoEpoch != 0 &&
                              picture_.requiredVideoEpoch == videoEpoch_ &&
                              picture_.requiredVideoGeneration <= highestUploadedVideoGeneration_;
    if (picture_.presented || picture_.state == PictureState::TilesComplete || videoReached) {
        picture_.presented = true;
        return true;
    }
    return false;
}

void ClientD3D11Renderer::SetVideoEpoch(std::uint32_t epoch) {
    std::lock_guard lock(lock_);
    if (epoch == videoEpoch_) return;
    if (videoEpoch_ != 0 && videoPlaneActive_ && picture_.id != 0) {
        ++picture_.id;
        picture_.presented = false;
        picture_.state = PictureState::Pending;
    }
    videoEpoch_ = epoch;
    videoPlaneActive_ = false;
    videoCopy_.clear();
    if (compositor_) compositor_->ClearVideo();
    MarkDirtyLocked();
}

void ClientD3D11Renderer::ResetExactToVideoSizeLocked(bool upload) {
    exactWidth_ = videoWidth_;
    exactHeight_ = videoHeight_;
    exactCopy_.assign(std::size_t{exactWidth_} * exactHeight_, 0);
    if (upload && compositor_) {
        compositor_->UploadExact(exactWidth_, exactHeight_, exactCopy_.data(), 0, 0, exactWidth_, exactHeight_);
    }
}

bool ClientD3D11Renderer::UploadVideoPixelBuffer(const VideoPixelBuffer& buffer, std::uint64_t generation) {
    std::lock_guard lock(lock_);
    // Only BGRA pictures can be composed.
    const auto* bgra = std::get_if<platform::PixelBufferRef>(&buffer);
    if (!compositor_ || bgra == nullptr || !*bgra || (*bgra)->width == 0 || (*bgra)->height == 0) return false;
    if (generation != 0 && generation < highestUploadedVideoGeneration_) return false;
    if (generation < picture_.generation) return false;
    if (!compositor_->SetVideo(buffer)) return false;

    videoWidth_ = (*bgra)->width;
    videoHeight_ = (*bgra)->height;
    videoPlaneActive_ = true;
    if (generation != 0) highestUploadedVideoGeneration_ = generation;
    diagnostics_.judgedVideoGeneration = highestUploadedVideoGeneration_;
    if (exactWidth_ != videoWidth_ || exactHeight_ != videoHeight_) ResetExactToVideoSizeLocked(true);
    MarkDirtyLocked();
    return true;
}

bool ClientD3D11Renderer::UploadVideoFrameBgra(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                                               std::size_t strideBytes, std::uint64_t generation) {
    std::lock_guard lock(lock_);
    if (width == 0 || height == 0 || pixels == nullptr || strideBytes < std::size_t{width} * 4) return false;
    if (generation != 0 && generation < highestUploadedVideoGeneration_) return false;
    if (generation < picture_.generation) return false;

    videoWidth_ = width;
    videoHeight_ = height;
    videoPlaneActive_ = true;
    videoCopy_.resize(std::size_t{width} * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(videoCopy_.data() + std::size_t{row} * width, pixels + row * strideBytes, std::size_t{width} * 4);
    }
    highestUploadedVideoGeneration_ = std::max(highestUploadedVideoGeneration_, generation);
    diagnostics_.judgedVideoGeneration = highestUploadedVideoGeneration_;
    if (exactWidth_ != videoWidth_ || exactHeight_ != videoHeight_ ||
        exactCopy_.size() != std::size_t{width} * height) {
        ResetExactToVideoSizeLocked(false);
    }
    MarkDirtyLocked();
    return true;
}

void ClientD3D11Renderer::PublishPlaneState(std::span<const TilePlaneState> states, std::uint32_t columns,
                                            std::uint32_t rows, const PlaneDiagnostics& diagnostics) {
    std::lock_guard lock(lock_);
    if (diagnostics.publishSequence != 0 && diagnostics.publishSequence < lastPublishSequence_) {
        ++stalePublications_;
        return;
    }
    lastPublishSequence_ = diagnostics.publishSequence;
    const bool sameSize = grid_.size() == states.size() && gridColumns_ == columns && gridRows_ == rows;
    for (std::size_t i = 0; sameSize && i < states.size(); ++i) {
        const bool showsExact = grid_[i].showsExact;
        grid_[i] = states[i];
        grid_[i].showsExact = showsExact;
    }
    if (!sameSize) grid_.assign(states.begin(), states.end());
    gridColumns_ = columns;
    gridRows_ = rows;
    diagnostics_ = diagnostics;
    diagnostics_.judgedVideoGeneration = highestUploadedVideoGeneration_;
    ArbitrateLocked(false);
}

void ClientD3D11Renderer::ArbitrateAllTiles(bool tickOnly) {
    std::lock_guard lock(lock_);
    ArbitrateLocked(tickOnly);
}

void ClientD3D11Renderer::ArbitrateLocked(bool tickOnly) {
    const std::size_t tiles = std::size_t{gridColumns_} * gridRows_;
    if (grid_.empty() || tiles == 0 || grid_.size() != tiles) return;
    if (maskColumns_ != gridColumns_ || maskRows_ != gridRows_ || tileMask_.size() != tiles) {
        maskColumns_ = gridColumns_;
        maskRows_ = gridRows_;
        tileMask_.assign(tiles, 1);
    }
    if (holdCounters_.size() != tiles) {
        holdCounters_.assign(tiles, 0);
        holdStartMs_.assign(tiles, 0);
    }

    const std::int64_t now = clock_();
    const std::uint64_t judged = diagnostics_.judgedVideoGeneration;
    if (judged != videoGenerationAtChange_) {
        videoGenerationAtChange_ = judged;
        videoChangeMs_ = now;
        std::fill(holdCounters_.begin(), holdCounters_.end(), 0);
        std::fill(holdStartMs_.begin(), holdStartMs_.end(), 0);
        holdStall_.store(false);
        holdTimedOut_.store(false);
    }
    const bool stalled = judged != 0 && now - videoChangeMs_ > kStallMs;

    bool anyHeld = false;
    bool anyTimedOut = false;
    std::uint32_t held = 0;
    std::uint64_t owed = 0;
    for (std::size_t i = 0; i < tiles; ++i) {
        TilePlaneState& state = grid_[i];
        const bool exact = TileDrawsExact(state, judged);
        if (TileHeld(state, judged)) {
            if (!tickOnly) ++holdCounters_[i];
            if (holdStartMs_[i] == 0) holdStartMs_[i] = now;
            if (stalled && now - holdStartMs_[i] > kStallMs) anyTimedOut = true;
            if (holdCounters_[i] >= kHoldStallArbitrations && stalled) holdStall_.store(true);
            anyHeld = true;
            ++held;
            owed = std::max(owed, state.videoGeneration);
        } else {
            holdCounters_[i] = 0;
            holdStartMs_[i] = 0;
        }
        tileMask_[i] = exact ? 1 : 0;
        state.showsExact = exact;
    }
    anyHeld_.store(anyHeld);
    if (!anyHeld) {
        holdStall_.store(false);
        holdTimedOut_.store(false);
    }
    heldTiles_ = held;
    owedGeneration_ = owed;
    lastArbitratedVideoGeneration_ = judged;
    if (anyTimedOut) holdTimedOut_.store(true);

    maskHash_ = Fnv1a64(tileMask_);
    rowCounts_.resize(gridRows_);
    for (std::uint32_t row = 0; row < gridRows_; ++row) {
        const auto begin = tileMask_.begin() + std::size_t{row} * gridColumns_;
        const auto exactTiles = std::count(begin, begin + gridColumns_, std::uint8_t{1});
        rowCounts_[row] = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(exactTiles, 255));
    }
    if (maskHash_ != maskChangeHash_ || diagnostics_.ownershipWatermark != maskChangeWatermark_) {
        maskChangeHash_ = maskHash_;
        maskChangeWatermark_ = diagnostics_.ownershipWatermark;
        maskChangeVideoGeneration_ = judged;
        maskChanged_ = true;
    }
    if (!tickOnly) MarkDirtyLocked(render::RowSpan{});  // changed draw decisions are found when composing
}

bool ClientD3D11Renderer::TakePlaneDigest(PlaneDigest& digest) {
    std::lock_guard lock(lock_);
    if (!maskChanged_ || maskColumns_ == 0 || maskRows_ == 0 || maskRows_ > stream::kMaxPlaneDigestRows ||
        maskColumns_ > 0xFFFF || rowCounts_.size() != maskRows_) {
        return false;
    }
    digest.columns = static_cast<std::uint16_t>(maskColumns_);
    digest.rows = static_cast<std::uint16_t>(maskRows_);
    digest.videoGeneration = maskChangeVideoGeneration_;
    digest.maskHash = maskChangeHash_;
    digest.ownershipWatermark = maskChangeWatermark_;
    digest.flags = 0;
    digest.rowCounts = rowCounts_;
    maskChanged_ = false;
    return true;
}

void ClientD3D11Renderer::ResetTileMask(std::uint8_t value) {
    std::lock_guard lock(lock_);
    std::fill(tileMask_.begin(), tileMask_.end(), value);
}

bool ClientD3D11Renderer::AnyTileHeldLocked() const {
    const std::uint64_t judged = diagnostics_.judgedVideoGeneration;
    return std::ranges::any_of(grid_, [judged](const TilePlaneState& state) { return TileHeld(state, judged); });
}

bool ClientD3D11Renderer::PictureMayShowLocked(bool held) const {
    if (picture_.id == 0 || picture_.presented) return true;
    if (held) return false;
    if (picture_.state == PictureState::TilesComplete) return true;
    return picture_.state == PictureState::Video && picture_.requiredVideoEpoch == videoEpoch_ &&
           picture_.requiredVideoGeneration <= highestUploadedVideoGeneration_;
}

void ClientD3D11Renderer::BuildPresentMaskLocked(std::vector<std::uint8_t>& mask, std::uint8_t fallback) const {
    const std::uint32_t columns = render::TilesCovering(exactWidth_);
    const std::uint32_t rows = render::TilesCovering(exactHeight_);
    mask.assign(std::size_t{columns} * rows, fallback);
    const std::uint64_t judged = diagnostics_.judgedVideoGeneration;
    const std::uint32_t gridColumns = std::min(columns, gridColumns_);
    const std::uint32_t gridRows = std::min(rows, gridRows_);
    for (std::uint32_t row = 0; row < gridRows; ++row) {
        for (std::uint32_t column = 0; column < gridColumns; ++column) {
            const TilePlaneState& state = grid_[std::size_t{row} * gridColumns_ + column];
            mask[std::size_t{row} * columns + column] = TileDrawsExact(state, judged) ? 1 : 0;
        }
    }
}

render::RowSpan ClientD3D11Renderer::ComposeOnCpuLocked() {
    const std::size_t count = std::size_t{exactWidth_} * exactHeight_;
    if (exactCopy_.size() < count || count == 0) return {};
    if (composition_.size() != count) {
        composition_.resize(count);
        compositionCurrent_ = false;
    }
    const bool withVideo = videoPlaneActive_ && videoWidth_ == exactWidth_ && videoHeight_ == exactHeight_ &&
                           videoCopy_.size() >= count;
    // Tiles the grid does not describe keep their exact pixels.
    BuildPresentMaskLocked(nextMask_, 1);
    const std::uint32_t tilesPerRow = render::TilesCovering(exactWidth_);
    render::RowSpan rows = compositionCurrent_ && nextMask_.size() == presentMask_.size()
                               ? changedRows_
                               : render::RowSpan::All(exactHeight_);
    for (std::size_t tile = 0; tile < nextMask_.size() && tile < presentMask_.size(); ++tile) {
        if (nextMask_[tile] == presentMask_[tile]) continue;
        const auto tileRow = static_cast<std::uint32_t>(tile / tilesPerRow);
        rows = rows.Union({tileRow * render::kComposeTileSide, (tileRow + 1) * render::kComposeTileSide});
    }
    presentMask_.swap(nextMask_);
    rows = rows.ClippedTo(exactHeight_);
    if (rows.Empty()) return rows;

    // Whole tile rows, so that the band's mask rows line up with its pixel rows.
    const std::uint32_t first = rows.begin / render::kComposeTileSide;
    const std::uint32_t top = first * render::kComposeTileSide;
    const std::uint32_t bottom = std::min(exactHeight_, render::TilesCovering(rows.end) * render::kComposeTileSide);
    const std::size_t stride = std::size_t{exactWidth_} * 4;
    const std::size_t offset = std::size_t{top} * stride;
    const render::PlaneRows video =
        withVideo ? render::PlaneRows{reinterpret_cast<const std::uint8_t*>(videoCopy_.data()) + offset, stride}
                  : render::PlaneRows{};
    render::ComposeByTileMask(exactWidth_, bottom - top,
                              {reinterpret_cast<const std::uint8_t*>(exactCopy_.data()) + offset, stride}, video,
                              std::span<const std::uint8_t>(presentMask_).subspan(std::size_t{first} * tilesPerRow),
                              tilesPerRow, reinterpret_cast<std::uint8_t*>(composition_.data()) + offset, stride,
                              render::CopyPixels);
    compositionCurrent_ = true;
    return {top, bottom};
}

bool ClientD3D11Renderer::PresentLatestFrame() {
    MutexLock presenting(presentMutex_);
    ComposedSurface surface;
    std::shared_ptr<const SurfaceRenderCallback> surfaceCallback;
    std::shared_ptr<const FrameDeliveryCallback> frameCallback;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pictureId = 0;
    render::RowSpan changed;
    {
        std::lock_guard lock(lock_);
        if (presentationFailed_ || !dirty_ || exactCopy_.empty()) return false;
        const bool held = AnyTileHeldLocked();
        if (videoPlaneActive_ && videoEpoch_ != 0 && highestUploadedVideoGeneration_ != 0 && !picture_.presented &&
            picture_.state != PictureState::TilesComplete) {
            picture_.state = PictureState::Video;
            picture_.requiredVideoEpoch = videoEpoch_;
            picture_.requiredVideoGeneration = highestUploadedVideoGeneration_;
        }
        if (!PictureMayShowLocked(held)) return false;

        if (compositor_ && compositor_->Ready()) {
            BuildPresentMaskLocked(presentMask_, 0);
            compositionCurrent_ = false;
            surface = compositor_->Compose(exactWidth_, exactHeight_, presentMask_, videoPlaneActive_);
            // Without a surface from a healthy compositor, the next presentation tries again.
            if (!surface && !compositor_->Failed()) return false;
        }
        if (!surface) {
            if (compositor_ && videoPlaneActive_) {
                if (!compositor_->ReadVideo(videoCopy_, videoWidth_, videoHeight_)) {
                    presentationFailed_ = true;
                    return false;
                }
            }
            changed = ComposeOnCpuLocked();
        }
        changedRows_ = {};
        dirty_ = false;
        surfaceCallback = surfaceCallback_;
        frameCallback = frameCallback_;
        width = exactWidth_;
        height = exactHeight_;
        pictureId = picture_.id;
    }

    if (surface && surfaceCallback) {
        (*surfaceCallback)(surface, width, height, pictureId);
        return true;
    }
    if (frameCallback && !composition_.empty()) {
        if (!(*frameCallback)(composition_.data(), width, height, pictureId, changed)) {
            std::lock_guard lock(lock_);
            dirty_ = true;
            changedRows_ = changedRows_.Union(changed);
            return false;
        }
    }
    return true;
}

bool ClientD3D11Renderer::PresentationFailed() const {
    std::lock_guard lock(lock_);
    return presentationFailed_;
}

bool ClientD3D11Renderer::VideoPlaneActive() const {
    std::lock_guard lock(lock_);
    return videoPlaneActive_;
}

void ClientD3D11Renderer::ClearVideoPlaneActive() {
    std::lock_guard lock(lock_);
    videoPlaneActive_ = false;
}

std::uint32_t ClientD3D11Renderer::HeldTileCount() const {
    std::lock_guard lock(lock_);
    return heldTiles_;
}

std::uint64_t ClientD3D11Renderer::OwedGeneration() const {
    std::lock_guard lock(lock_);
    return owedGeneration_;
}

std::uint64_t ClientD3D11Renderer::LastArbitratedVideoGeneration() const {
    std::lock_guard lock(lock_);
    return lastArbitratedVideoGeneration_;
}

std::uint32_t ClientD3D11Renderer::ExactWidth() const {
    std::lock_guard lock(lock_);
    return exactWidth_;
}

std::uint32_t ClientD3D11Renderer::ExactHeight() const {
    std::lock_guard lock(lock_);
    return exactHeight_;
}

std::vector<std::uint32_t> ClientD3D11Renderer::ExactPixels() const {
    std::lock_guard lock(lock_);
    return exactCopy_;
}

std::vector<TilePlaneState> ClientD3D11Renderer::PlaneStates() const {
    std::lock_guard lock(lock_);
    return grid_;
}

std::uint32_t ClientD3D11Renderer::GridColumns() const {
    std::lock_guard lock(lock_);
    return gridColumns_;
}

std::uint32_t ClientD3D11Renderer::GridRows() const {
    std::lock_guard lock(lock_);
    return gridRows_;
}

PlaneDiagnostics ClientD3D11Renderer::Diagnostics() const {
    std::lock_guard lock(lock_);
    return diagnostics_;
}

std::uint64_t ClientD3D11Renderer::StalePublications() const {
    std::lock_guard lock(lock_);
    return stalePublications_;
}

std::vector<std::uint8_t> ClientD3D11Renderer::PresentedMask() const {
    std::lock_guard lock(lock_);
    return presentMask_;
}

std::vector<std::uint8_t> ClientD3D11Renderer::TileMask() const {
    std::lock_guard lock(lock_);
    return tileMask_;
}

std::uint64_t ClientD3D11Renderer::HighestUploadedVideoGeneration() const {
    std::lock_guard lock(lock_);
    return highestUploadedVideoGeneration_;
}

void ClientD3D11Renderer::MarkDirtyLocked(render::RowSpan changed) {
    dirty_ = true;
    changedRows_ = changedRows_.Union(changed);
    presentationWake_.Raise();
}

void ClientD3D11Renderer::WaitForPresentation(std::chrono::milliseconds limit) { presentationWake_.WaitFor(limit); }

bool ClientD3D11Renderer::Dirty() const {
    std::lock_guard lock(lock_);
    return dirty_;
}

}  // namespace vorlyn
