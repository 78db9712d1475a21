// libFuzzer target: one input is one frame as it arrives from a peer, the 56-byte header followed by the payload.
// The visitor reads every byte of every span the reader hands out, so AddressSanitizer catches a span that reaches
// past the decoded payload.

#include "host/capture/codec/tile_frame.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace vorlyn;

class TouchingVisitor : public TileFrameVisitor {
public:
    void OnKeyframePicture(const FrameHeader&, KeyframeMode, std::span<const std::uint8_t> picture) override {
        Touch(picture);
    }
    void OnRecord(const TileRecord& record) override { Touch(record.body); }
    void OnVideoHandoff(const TileRect& rect, std::uint64_t generation) override {
        sum_ += rect.x + rect.y + rect.w + rect.h + generation;
    }
    void OnCursor(const CursorBody& cursor) override { sum_ += cursor.visible + cursor.x + cursor.y; }
    void OnOwnershipWatermark(std::uint64_t watermark) override { sum_ += watermark; }

    std::uint64_t Sum() const { return sum_; }

private:
    void Touch(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) sum_ += byte;
    }

    std::uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kFrameHeaderBytes) return 0;
    const std::span<const std::uint8_t> input(data, size);
    const FrameHeader header = ParseFrameHeader(input.first<kFrameHeaderBytes>());

    // A fresh reader per input keeps runs independent and its buffers bounded by this one frame.
    TileFrameReader reader;
    TouchingVisitor visitor;
    reader.Read(header, input.subspan(kFrameHeaderBytes), visitor);

    // Keeps the reads from being optimised away.
    volatile std::uint64_t sink = visitor.Sum();
    static_cast<void>(sink);
    return 0;
}
