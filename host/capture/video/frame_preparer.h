#pragma once

// Reads a captured BGRA frame back into a tightly packed byte vector for the exact tile plane and, when asked,
// converts it into a pooled NV12 buffer (BT.709, video range) for the video encoder. One preparer serves one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/bgra_to_nv12.h"
#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"

namespace vorlyn {

class MacVideoFramePreparer {
public:
    // How far the last Prepare or Convert got; meaningful after a call that returned no buffer.
    static constexpr std::uint32_t kStageConverted = 0;
    static constexpr std::uint32_t kStageRejected = 1;          // input rejected before reading it
    static constexpr std::uint32_t kStageReadbackFailed = 2;    // no pixels could be copied
    static constexpr std::uint32_t kStageConvertFailed = 3;     // bad size or stride, or the conversion failed
    static constexpr std::uint32_t kStagePoolExhausted = 4;     // every pooled buffer is still held downstream
    static constexpr std::uint32_t kStageCopiedOnly = 5;        // pixels copied, no conversion asked for

    static constexpr std::uint32_t kMaxEdge = 16384;
    static constexpr std::uint64_t kMaxPixels = 16'777'216;
    // Live converted buffers at most: bounds memory when the encoder falls behind.
    static constexpr std::uint32_t kMaxLiveBuffers = 6;

    // Milliseconds of the monotonic clock spent in each step.
    struct Timing {
        double readbackMs = 0.0;
        double copyMs = 0.0;
        double convertMs = 0.0;
    };

    MacVideoFramePreparer();
    ~MacVideoFramePreparer();
    MacVideoFramePreparer(const MacVideoFramePreparer&) = delete;
    MacVideoFramePreparer& operator=(const MacVideoFramePreparer&) = delete;

    // Copies `bgra` row by row into `bgraCopy` (width * 4 bytes a row, no gaps), or leaves it empty when the
    // input is missing, out of limits or its rows are shorter than width * 4. With `convert`, returns the copy
    // converted to NV12; none otherwise or on failure, and `stage` tells why.
    platform::Nv12BufferRef Prepare(const platform::PixelBuffer* bgra, std::vector<std::uint8_t>& bgraCopy,
                                    Timing& timing, bool convert);
    // Converts BGRA rows `stride` bytes apart into a buffer from the pool, which is remade when the size changes.
    // Even sizes of 2..7680 x 2..4320 only.
    platform::Nv12BufferRef Convert(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                                    std::uint32_t height);
    // Drops the pool; buffers already handed out stay valid.
    void Reset();

    std::uint32_t stage() const { return stage_; }
    std::uint32_t PoolWidth() const { return pool_ ? pool_->Width() : 0; }
    std::uint32_t PoolHeight() const { return pool_ ? pool_->Height() : 0; }

private:
    std::uint32_t stage_ = kStageRejected;
    std::unique_ptr<platform::Nv12BufferPool> pool_;
    platform::BgraToNv12Converter converter_;
};

}  // namespace vorlyn
