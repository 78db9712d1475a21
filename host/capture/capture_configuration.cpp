/*
 * Works out the buffer sizes and the tile grid that follow from the canvas set before.
 */
#include "host/capture/capture_configuration.h"

#include <lz4.h>

#include "host/capture/source/capture_damage.h"

namespace vorlyn {

void CaptureConfiguration::DeriveSizes() {
    frameBytes_ = width_ * height_ * 4;
    // Rounded up, so a partly covered column or row still gets a tile.
    tilesX_ = static_cast<std::int32_t>((width_ + kCaptureTileSize - 1) / kCaptureTileSize);
    tilesY_ = static_cast<std::int32_t>((height_ + kCaptureTileSize - 1) / kCaptureTileSize);
    const std::uint32_t tileRecordBytes = static_cast<std::uint32_t>(tilesX_ * tilesY_) * 14;
    maxEncodedFrameBytes_ = LZ4_compressBound(static_cast<int>(frameBytes_ + tileRecordBytes));
}

}  // namespace vorlyn
