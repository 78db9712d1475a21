#include "host/capture/codec/tile_frame.h"

#include <lz4.h>
#include <zstd.h>

namespace vorlyn {

bool BuildTileFrame(const FrameHeader& header, std::span<const std::uint8_t> raw, std::uint32_t tileCount,
                    TileFrame& frame) {
    if (raw.size() > kMaxPayloadBytes) return false;
    const int rawSize = static_cast<int>(raw.size());
    frame.header = header;
    frame.header.tileCount = tileCount;
    frame.header.rawSize = static_cast<std::uint32_t>(raw.size());

    // Only a block strictly smaller than the input is worth sending: equal sizes would read as stored.
    frame.payload.resize(static_cast<std::size_t>(LZ4_compressBound(rawSize)));
    const int compressed = rawSize == 0 ? 0
                                        : LZ4_compress_fast(reinterpret_cast<const char*>(raw.data()),
                                                            reinterpret_cast<char*>(frame.payload.data()), rawSize,
                                                            static_cast<int>(frame.payload.size()), 1);
    if (compressed > 0 && compressed < rawSize) {
        frame.payload.resize(static_cast<std::size_t>(compressed));
    } else {
        frame.payload.assign(raw.begin(), raw.end());
    }
    frame.header.compressedSize = static_cast<std::uint32_t>(frame.payload.size());
    return true;
}

void PayloadDecoder::ZstdContextDeleter::operator()(ZSTD_DCtx_s* context) const {
    ZSTD_freeDCtx(context);
}

PayloadDecoder::PayloadDecoder() = default;
PayloadDecoder::~PayloadDecoder() = default;

std::optional<std::span<const std::uint8_t>> PayloadDecoder::Decode(const FrameHeader& header,
                                                                    std::span<const std::uint8_t> payload) {
    const bool zstd = (header.flags & kFlagZstd) != 0;
    if (payload.size() != header.compressedSize || header.rawSize > kMaxPayloadBytes ||
        header.compressedSize > kMaxPayloadBytes) {
        // A zstd stream that lost a payload cannot continue.
        if (zstd) DropZstdStream();
        return std::nullopt;
    }
    if (zstd) return DecodeZstd(header, payload);

    const std::size_t rawSize = header.rawSize;
    if (header.compressedSize >= rawSize) return payload.first(rawSize);

    if (buffer_.size() < rawSize) buffer_.resize(rawSize);
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data()),
                                             reinterpret_cast<char*>(buffer_.data()),
                                             static_cast<int>(payload.size()), static_cast<int>(rawSize));
    if (produced < 0 || static_cast<std::size_t>(produced) != rawSize) return std::nullopt;
    return std::span<const std::uint8_t>(buffer_.data(), rawSize);
}

std::optional<std::span<const std::uint8_t>> PayloadDecoder::DecodeZstd(const FrameHeader& header,
                                                                        std::span<const std::uint8_t> payload) {
    if ((header.flags & kFlagZstdReset) != 0) {
        if (!zstd_) {
            zstd_.reset(ZSTD_createDCtx());
            if (!zstd_) return std::nullopt;
        } else {
            ZSTD_DCtx_reset(zstd_.get(), ZSTD_reset_session_and_parameters);
        }
        // Streaming decompression is used even for whole frames: only it enforces the window limit.
        if (ZSTD_isError(ZSTD_DCtx_setParameter(zstd_.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
            return std::nullopt;
        }
        zstdStreamOpen_ = true;
    }
    if (!zstdStreamOpen_) return std::nullopt;

    // One spare byte reveals a payload that expands past rawSize.
    const std::size_t rawSize = header.rawSize;
    if (buffer_.size() < rawSize + 1) buffer_.resize(rawSize + 1);
    ZSTD_inBuffer input{payload.data(), payload.size(), 0};
    ZSTD_outBuffer output{buffer_.data(), rawSize + 1, 0};
    while (input.pos < input.size) {
        const std::size_t before = input.pos + output.pos;
        const std::size_t result = ZSTD_decompressStream(zstd_.get(), &output, &input);
        if (ZSTD_isError(result) || output.pos > rawSize || input.pos + output.pos == before) {
            DropZstdStream();
            return std::nullopt;
        }
    }
    // With room left in the output, the decoder has flushed everything the input held.
    if (output.pos != rawSize) {
        DropZstdStream();
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffer_.data(), rawSize);
}

}  // namespace vorlyn
