/*
 * Copies one captured BGRA picture into the caller's vector without row padding and times the
 * steps. The stage is set ahead of each exit, so whichever return is taken leaves its reason for
 * stage() to report. The returned buffer is null on every path, so callers recognise a good copy
 * by the filled vector.
 */
#include "host/capture/frame_preparer.h"

#include <cstring>

#include "platform/clock.h"

namespace vorlyn {
namespace {

double MillisecondsBetween(std::int64_t startNs, std::int64_t endNs) {
    return static_cast<double>(endNs - startNs) / 1'000'000.0;
}

}  // namespace

platform::PixelBufferRef MacVideoFramePreparer::Prepare(const platform::PixelBuffer* bgra,
                                                        std::vector<std::uint8_t>& bgraCopy, Timing& timing,
                                                        bool /*convert*/) {
    timing = Timing{};
    stage_ = kStageRejected;
    bgraCopy.clear();
    // The product is widened to 64 bits before multiplying. 16384 x 1024 is exactly kMaxPixels and
    // passes; 16384 x 1025 is refused although both edges are within kMaxEdge.
    if (bgra == nullptr || bgra->width == 0 || bgra->height == 0 || bgra->width > kMaxEdge ||
        bgra->height > kMaxEdge ||
        static_cast<std::uint64_t>(bgra->width) * bgra->height > kMaxPixels) {
        return nullptr;
    }

    // A heap-backed buffer needs no lock; the readback step is kept so its timing stays comparable.
    const std::int64_t lockStart = platform::SteadyNanoseconds();
    stage_ = kStageReadbackFailed;
    const std::int64_t copyStart = platform::SteadyNanoseconds();
    const std::size_t rowBytes = static_cast<std::size_t>(bgra->width) * 4;
    // Padded source rows are fine, but each memcpy reads rowBytes, so shorter rows are refused: at
    // width 1920 that means fewer than 7680 bytes.
    if (bgra->data != nullptr && bgra->bytesPerRow >= rowBytes) {
        bgraCopy.resize(rowBytes * bgra->height);
        for (std::uint32_t y = 0; y < bgra->height; ++y) {
            std::memcpy(bgraCopy.data() + y * rowBytes, bgra->Row(y), rowBytes);
        }
    }
    const std::int64_t copyEnd = platform::SteadyNanoseconds();
    timing.readbackMs = MillisecondsBetween(lockStart, copyStart);
    timing.copyMs = MillisecondsBetween(copyStart, copyEnd);
    if (bgraCopy.empty()) {
        return nullptr;
    }
    // No 4:2:0 converter is built in yet, asked for or not.
    stage_ = kStageCopiedOnly;
    return nullptr;
}

}  // namespace vorlyn
