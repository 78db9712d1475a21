#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "foundation/error.h"

namespace vorlyn::codec {

// VP8 decoder producing 32-bit pictures in B, G, R, A byte order from full-range BT.601 4:2:0.
// Not thread-safe: one thread uses an instance at a time. Every error has the codec category.
class Vp8VideoDecoder {
public:
    Vp8VideoDecoder();
    ~Vp8VideoDecoder();
    Vp8VideoDecoder(const Vp8VideoDecoder&) = delete;
    Vp8VideoDecoder& operator=(const Vp8VideoDecoder&) = delete;

    // threads: capped at 8; 0 means the processor count clamped to 2..8.
    std::expected<void, common::Error> Initialize(unsigned width, unsigned height, unsigned threads);

    // Decodes one packet (from a peer) into a width x height destination with rows `destinationStride` bytes
    // apart. A decoded picture of another size is refused (code 100) and nothing is written, so a packet can
    // never make the conversion run past either picture.
    std::expected<void, common::Error> DecodeToRgba(const std::uint8_t* data, std::size_t size,
                                                    std::uint8_t* destination, int destinationStride, int width,
                                                    int height);

    void Reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::codec
