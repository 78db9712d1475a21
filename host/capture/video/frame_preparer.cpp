/*
 * Copies a BGRA picture into a tightly packed vector and, if asked, converts that copy to NV12.
 * Prepare checks the size, copies and times the steps, then passes the copy to Convert, which
 * draws its target from a pool kept between frames. Before each step stage_ is set to that step's
 * failure and is advanced on success, so it tells which case a null result stands for.
 */
#include "host/capture/video/frame_preparer.h"

#include <cstring>

#include "platform/clock.h"

namespace vorlyn {
namespace {

// Strides of 2,147,483,648 bytes or more are refused.
constexpr std::size_t kMaxStride = std::size_t{1} << 31;

double MillisecondsBetween(std::int64_t startNs, std::int64_t endNs) {
    return static_cast<double>(endNs - startNs) / 1'000'000.0;
}

}  // namespace

MacVideoFramePreparer::MacVideoFramePreparer() = default;
MacVideoFramePreparer::~MacVideoFramePreparer() = default;

// Drops the pool; the next valid Convert builds a new one.
void MacVideoFramePreparer::Reset() { pool_.reset(); }

platform::Nv12BufferRef MacVideoFramePreparer::Prepare(const platform::PixelBuffer* bgra,
                                                       std::vector<std::uint8_t>& bgraCopy, Timing& timing,
                                                       bool convert) {
    // The results are cleared before any check, so a rejected picture leaves no data from the
    // previous frame behind.
    timing = Timing{};
    stage_ = kStageRejected;
    bgraCopy.clear();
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
    // A width of 1,920 needs at least 7,680 bytes per row. If this fails, the copy stays empty and
    // the test below reports a failed readback.
    if (bgra->data != nullptr && bgra->bytesPerRow >= rowBytes) {
        // Appended row by row into reserved space: no zero fill of a picture about to be overwritten.
        bgraCopy.reserve(rowBytes * bgra->height);
        for (std::uint32_t y = 0; y < bgra->height; ++y) {
            const std::uint8_t* row = bgra->Row(y);
            bgraCopy.insert(bgraCopy.end(), row, row + rowBytes);
        }
    }
    const std::int64_t copyEnd = platform::SteadyNanoseconds();
    timing.readbackMs = MillisecondsBetween(lockStart, copyStart);
    timing.copyMs = MillisecondsBetween(copyStart, copyEnd);
    if (bgraCopy.empty()) {
        return nullptr;
    }
    if (!convert) {
        // Null is the expected result here; bgraCopy holds the complete picture.
        stage_ = kStageCopiedOnly;
        return nullptr;
    }
    // The copy has no row padding, so its stride is exactly rowBytes.
    platform::Nv12BufferRef converted = Convert(bgraCopy.data(), rowBytes, bgra->width, bgra->height);
    timing.convertMs = MillisecondsBetween(copyEnd, platform::SteadyNanoseconds());
    return converted;
}

platform::Nv12BufferRef MacVideoFramePreparer::Convert(const std::uint8_t* bgra, std::size_t stride,
                                                       std::uint32_t width, std::uint32_t height) {
    stage_ = kStageConvertFailed;
    if (bgra == nullptr || !platform::IsValidNv12Size(width, height) || stride >= kMaxStride ||
        stride < std::size_t{width} * 4) {
        return nullptr;
    }
    // A pool serves one picture size, so a change of either edge replaces it.
    if (pool_ && (pool_->Width() != width || pool_->Height() != height)) {
        pool_.reset();
    }
    if (!pool_) {
        pool_ = std::make_unique<platform::Nv12BufferPool>(width, height, kMaxLiveBuffers);
    }
    platform::Nv12BufferRef buffer = pool_->Acquire();
    if (!buffer) {
        // Separates a pool with all its buffers in use from an acquire that failed for another
        // reason, which stays a conversion failure.
        if (pool_->LiveBuffers() >= kMaxLiveBuffers) {
            stage_ = kStagePoolExhausted;
        }
        return nullptr;
    }
    if (!converter_.Convert(bgra, stride, *buffer)) {
        return nullptr;
    }
    stage_ = kStageConverted;
    return buffer;
}

}  // namespace vorlyn
