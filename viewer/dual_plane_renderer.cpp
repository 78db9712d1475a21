#include "viewer/dual_plane_renderer.h"

#include <algorithm>
#include <cstring>

namespace vorlyn {

void ClientD3D11Renderer::UpdateHostTexture(std::uint32_t width, std::uint32_t height, const std::uint32_t* pixels) {
    std::lock_guard lock(lock_);
    const std::size_t count = std::size_t{width} * height;
    if (width != exactWidth_ || height != exactHeight_ || exactCopy_.size() != count) {
        exactWidth_ = width;
        exactHeight_ = height;
        exactCopy_.assign(count, 0);
    }
    if (pixels != nullptr) std::copy_n(pixels, count, exactCopy_.begin());
    dirty_ = true;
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
    dirty_ = true;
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
    }
    dirty_ = true;
}

void ClientD3D11Renderer::CompletePictureTiles() {
    std::lock_guard lock(lock_);
    if (!picture_.presented) picture_.state = PictureState::TilesComplete;
    dirty_ = true;
}

RendererPicture ClientD3D11Renderer::Picture() const {
    std::lock_guard lock(lock_);
    return picture_;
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
    dirty_ = true;
}

void ClientD3D11Renderer::ResetTileMask(std::uint8_t value) {
    std::lock_guard lock(lock_);
    tileMask_.assign(std::size_t{(exactWidth_ + 31) / 32} * ((exactHeight_ + 31) / 32), value);
}

bool ClientD3D11Renderer::VideoPlaneActive() const {
    std::lock_guard lock(lock_);
    return videoPlaneActive_;
}

void ClientD3D11Renderer::ClearVideoPlaneActive() {
    std::lock_guard lock(lock_);
    videoPlaneActive_ = false;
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

std::vector<std::uint8_t> ClientD3D11Renderer::TileMask() const {
    std::lock_guard lock(lock_);
    return tileMask_;
}

bool ClientD3D11Renderer::Dirty() const {
    std::lock_guard lock(lock_);
    return dirty_;
}

}  // namespace vorlyn
