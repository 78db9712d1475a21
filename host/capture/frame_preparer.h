#pragma once

// Reads a captured BGRA frame back into a tightly packed byte vector for the exact tile plane. The video plane's
// 4:2:0 conversion is not part of this build: a prepared frame never carries a converted buffer.

#include <cstdint>
#include <vector>

#include "platform/pixel_buffer.h"

namespace vorlyn {

class MacVideoFramePreparer {
public:
    // How far the last Prepare got; meaningful after a call that returned no buffer.
    static constexpr std::uint32_t kStageConverted = 0;
    static constexpr std::uint32_t kStageRejected = 1;          // input rejected before reading it
    static constexpr std::uint32_t kStageReadbackFailed = 2;    // no pixels could be copied
    static constexpr std::uint32_t kStageConvertFailed = 3;
    static constexpr std::uint32_t kStagePoolExhausted = 4;
    static constexpr std::uint32_t kStageCopiedOnly = 5;        // pixels copied, no conversion made

    static constexpr std::uint32_t kMaxEdge = 16384;
    static constexpr std::uint64_t kMaxPixels = 16'777'216;

    // Milliseconds of the monotonic clock spent in each step.
    struct Timing {
        double readbackMs = 0.0;
        double copyMs = 0.0;
        double convertMs = 0.0;
    };

    // Copies `bgra` row by row into `bgraCopy` (width * 4 bytes a row, no gaps), or leaves it empty when the
    // input is missing, out of limits or its rows are shorter than width * 4. Returns the converted buffer, which
    // is always none here; `stage` tells why.
    platform::PixelBufferRef Prepare(const platform::PixelBuffer* bgra, std::vector<std::uint8_t>& bgraCopy,
                                     Timing& timing, bool convert);

    std::uint32_t stage() const { return stage_; }

private:
    std::uint32_t stage_ = kStageRejected;
};

}  // namespace vorlyn
