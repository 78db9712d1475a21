#pragma once

// Composes a session's two picture planes, chosen per 32 x 32-pixel tile by a mask of one byte per tile: the
// exact plane (its own copy of the renderer's exact pixels, updated by rectangle) and the video plane (the latest
// decoded BGRA picture, held by reference, not copied). The result is written into one of at most three output
// buffers, which the canvas can hand to its toolkit as they are; a buffer is reused once every handle to it is
// gone. A failure (memory for a plane or an output) marks the compositor failed for good, and the renderer
// composes on its own path instead. No lock of its own: the renderer calls it under its lock.

#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"
#include "viewer/render/opaque_copy.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlyn {

// A decoded video picture as the decoder hands it out; only BGRA pictures can be composed.
using VideoPixelBuffer = std::variant<platform::PixelBufferRef, platform::Nv12BufferRef>;

// A composed picture: width x height opaque BGRA pixels, rows bytesPerRow apart. Holding it keeps its buffer
// out of reuse.
using ComposedSurface = std::shared_ptr<const platform::PixelBuffer>;

class MacPlaneCompositor {
public:
    static constexpr std::size_t kMaxOutputSlots = 3;

    explicit MacPlaneCompositor(render::PixelRunCopy copy = render::SelectOpaqueCopy());
    MacPlaneCompositor(const MacPlaneCompositor&) = delete;
    MacPlaneCompositor& operator=(const MacPlaneCompositor&) = delete;

    bool Ready() const { return !failed_; }
    bool Failed() const { return failed_; }

    // Replaces the rectangle (clipped to the plane) of the exact plane from `pixels`, the whole fullWidth x
    // fullHeight plane packed. A plane of another size is made anew, zeroed, and takes the whole picture.
    // False when failed, for an empty size, no pixels, or x or y outside the plane.
    bool UploadExact(std::uint32_t fullWidth, std::uint32_t fullHeight, const std::uint32_t* pixels, std::uint32_t x,
                     std::uint32_t y, std::uint32_t width, std::uint32_t height);

    // Holds a BGRA picture as the video plane, dropping the previous one; false, keeping the previous one, for an
    // empty buffer or one of another format.
    bool SetVideo(const VideoPixelBuffer& buffer);
    void ClearVideo();
    // Copies the video picture packed into `pixels` and reports its size; false without one.
    bool ReadVideo(std::vector<std::uint32_t>& pixels, std::uint32_t& width, std::uint32_t& height) const;

    // Composes width x height pixels: the exact plane where video is disabled, the video picture has another
    // size, or the tile's mask byte is non-zero; the video plane otherwise. Tiles past the end of a short mask
    // take video. Alpha is forced to 255. Empty when failed, for an empty size, without an exact plane of that size,
    // or while all three output buffers are still held (not a failure).
    ComposedSurface Compose(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> mask,
                            bool videoEnabled);

    std::size_t OutputSlots() const { return slots_.size(); }

private:
    void Fail(std::string_view reason);
    // A free output buffer of this size, made when needed; null when none can be had.
    std::shared_ptr<platform::PixelBuffer> TakeSlot(std::uint32_t width, std::uint32_t height);

    render::PixelRunCopy copy_;
    bool failed_ = false;
    platform::PixelBufferRef exact_;
    platform::PixelBufferRef video_;
    // An output buffer is free while the slot holds its only reference.
    std::vector<std::shared_ptr<platform::PixelBuffer>> slots_;
    std::vector<std::uint8_t> mask_;
};

}  // namespace vorlyn
