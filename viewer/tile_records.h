#pragma once

// Drawing of tile records into the viewer's exact canvas. Each drawn record names the plane bookkeeping that must
// follow it (the exact plane took the rectangle, the rectangle went to the video plane, or nothing changed); the
// decoder applies that to its tile grid.

#include "host/capture/codec/tile_frame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

// The host's desktop as packed BGRA words (stride = width x 4 bytes), zero-filled on every size change.
class ExactCanvas {
public:
    // Sizes beyond the reader limits leave the canvas empty.
    void Reset(std::uint32_t width, std::uint32_t height);

    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    int StrideBytes() const { return static_cast<int>(width_ * 4); }
    std::span<std::uint32_t> Pixels() { return pixels_; }
    std::span<const std::uint32_t> Pixels() const { return pixels_; }
    std::uint32_t* At(std::uint32_t x, std::uint32_t y) { return pixels_.data() + std::size_t{y} * width_ + x; }
    std::uint32_t PixelAt(std::uint32_t x, std::uint32_t y) const { return pixels_[std::size_t{y} * width_ + x]; }

    bool Contains(const TileRect& rect) const;

    // Conversion buffer for one tile's pixels and one YUV body, kept between records.
    std::vector<std::uint32_t>& TileScratch() { return tileScratch_; }
    std::vector<std::uint8_t>& YuvScratch() { return yuvScratch_; }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint32_t> tileScratch_;
    std::vector<std::uint8_t> yuvScratch_;
};

enum class PlaneBookkeeping : std::uint8_t {
    None,          // nothing drawn, the tile grid stays as it is
    Exact,         // the exact plane took `rect`
    VideoHandoff,  // `rect` goes to the video plane at `generation`
};

struct PlaneUpdate {
    PlaneBookkeeping kind = PlaneBookkeeping::None;
    TileRect rect;
    std::uint64_t generation = 0;

    bool operator==(const PlaneUpdate&) const = default;
};

// What the drawing needs of the frame a record came in.
struct RecordFrame {
    std::uint64_t generation = 0;  // the frame header's picture generation
    bool exactOnly = false;        // kFlagExactOnly: the host sends no video plane
};

// Draws one record handed on by the tile frame reader. A record whose rectangle (or copy rows) would leave the
// canvas, or whose body turns out unusable (damaged Dpcm or LZ4 block), draws nothing and names no bookkeeping.
PlaneUpdate DrawTileRecord(ExactCanvas& canvas, const TileRecord& record, const RecordFrame& frame);

// A reader visitor that draws every record into `canvas` and collects the bookkeeping of the frame, including the
// reader's own body-less video hand-offs. Call BeginFrame with each header before handing the frame to the reader.
class TileRecordPainter : public TileFrameVisitor {
public:
    explicit TileRecordPainter(ExactCanvas& canvas) : canvas_(canvas) {}

    void BeginFrame(const FrameHeader& header);
    const std::vector<PlaneUpdate>& Updates() const { return updates_; }

    void OnNewPicture(std::uint32_t width, std::uint32_t height) override;
    void OnRecord(const TileRecord& record) override;
    void OnVideoHandoff(const TileRect& rect, std::uint64_t generation) override;

private:
    ExactCanvas& canvas_;
    RecordFrame frame_;
    std::vector<PlaneUpdate> updates_;
};

}  // namespace vorlyn
