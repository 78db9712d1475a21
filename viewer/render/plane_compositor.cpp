#include "viewer/render/plane_compositor.h"

#include "foundation/logger.h"
#include "viewer/render/tile_compose.h"

#include <algorithm>
#include <cstring>

namespace vorlyn {

MacPlaneCompositor::MacPlaneCompositor(render::PixelRunCopy copy) : copy_(copy) {
    slots_.reserve(kMaxOutputSlots);
}

void MacPlaneCompositor::Fail(std::string_view reason) {
    if (!failed_) {
        common::Logger::GetCoreLogger()->warn("[RENDERER] Metal composition failed: {}; using CPU fallback.", reason);
    }
    failed_ = true;
}

bool MacPlaneCompositor::UploadExact(std::uint32_t fullWidth, std::uint32_t fullHeight, const std::uint32_t* pixels,
                                     std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    if (failed_ || fullWidth == 0 || fullHeight == 0 || pixels == nullptr || x >= fullWidth || y >= fullHeight) {
        return false;
    }
    if (!exact_ || exact_->width != fullWidth || exact_->height != fullHeight) {
        exact_ = platform::MakePixelBuffer(fullWidth, fullHeight);
        if (!exact_) {
            Fail("exact texture allocation");
            return false;
        }
        x = 0;
        y = 0;
        width = fullWidth;
        height = fullHeight;
    }
    const std::uint32_t columns = std::min(width, fullWidth - x);
    const std::uint32_t rows = std::min(height, fullHeight - y);
    for (std::uint32_t row = y; row < y + rows; ++row) {
        std::memcpy(exact_->Row(row) + std::size_t{x} * 4, pixels + std::size_t{row} * fullWidth + x,
                    std::size_t{columns} * 4);
    }
    return true;
}

bool MacPlaneCompositor::SetVideo(const VideoPixelBuffer& buffer) {
    const auto* bgra = std::get_if<platform::PixelBufferRef>(&buffer);
    if (bgra == nullptr || !*bgra) return false;
    const platform::PixelBuffer& picture = **bgra;
    if (picture.data == nullptr || picture.width == 0 || picture.height == 0 ||
        picture.bytesPerRow < std::size_t{picture.width} * 4) {
        return false;
    }
    video_ = *bgra;
    return true;
}

void MacPlaneCompositor::ClearVideo() { video_.reset(); }

bool MacPlaneCompositor::ReadVideo(std::vector<std::uint32_t>& pixels, std::uint32_t& width,
                                   std::uint32_t& height) const {
    if (!video_) return false;
    width = video_->width;
    height = video_->height;
    if (video_->bytesPerRow < std::size_t{width} * 4) return false;
    pixels.resize(std::size_t{width} * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(pixels.data() + std::size_t{row} * width, video_->Row(row), std::size_t{width} * 4);
    }
    return true;
}

std::shared_ptr<platform::PixelBuffer> MacPlaneCompositor::TakeSlot(std::uint32_t width, std::uint32_t height) {
    const auto isFree = [](const std::shared_ptr<platform::PixelBuffer>& slot) { return slot.use_count() == 1; };
    std::erase_if(slots_, [&](const auto& slot) {
        return isFree(slot) && (slot->width != width || slot->height != height);
    });
    const auto reusable = std::ranges::find_if(slots_, isFree);
    if (reusable != slots_.end()) return *reusable;
    if (slots_.size() >= kMaxOutputSlots) return nullptr;
    platform::PixelBufferRef surface = platform::MakePixelBuffer(width, height);
    if (!surface) {
        Fail("surface allocation");
        return nullptr;
    }
    slots_.push_back(surface);
    return surface;
}

ComposedSurface MacPlaneCompositor::Compose(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> mask, bool videoEnabled) {
    if (failed_ || width == 0 || height == 0 || !exact_ || exact_->width != width || exact_->height != height) {
        return nullptr;
    }
    std::shared_ptr<platform::PixelBuffer> surface = TakeSlot(width, height);
    if (!surface) return nullptr;

    // The exact plane stands in for a missing video plane or one of another size.
    const bool useVideo = videoEnabled && video_ && video_->width == width && video_->height == height;
    const std::uint32_t tilesPerRow = render::TilesCovering(width);
    const std::size_t maskBytes = std::size_t{tilesPerRow} * render::TilesCovering(height);
    mask_.assign(maskBytes, 0);
    std::copy_n(mask.begin(), std::min(mask.size(), maskBytes), mask_.begin());

    const render::PlaneRows videoRows =
        useVideo ? render::PlaneRows{video_->data, video_->bytesPerRow} : render::PlaneRows{};
    render::ComposeByTileMask(width, height, {exact_->data, exact_->bytesPerRow}, videoRows, mask_, tilesPerRow,
                              surface->data, surface->bytesPerRow, copy_);
    return surface;
}

}  // namespace vorlyn
