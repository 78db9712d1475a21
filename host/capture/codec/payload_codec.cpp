#include "host/capture/codec/tile_frame.h"

#include <algorithm>

#include <lz4.h>
// ZSTD_getFrameHeader is in the library's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#undef ZSTD_STATIC_LINKING_ONLY

namespace vorlyn {

namespace {

// An LZ4 block writes at most 255 bytes per byte it holds (a match length byte of 255 adds 255 bytes).
constexpr std::uint64_t kLz4MaxExpansion = 255;
// A zstd payload's output buffer starts at most here and doubles as the output arrives.
constexpr std::size_t kZstdInitialOutput = 64 * 1024;

// Whether the zstd frame starting at `bytes` has its whole header there and declares a window within the limit.
// The decoder's own limit is not enough: a frame that arrives whole into a large enough output is decoded in one
// pass that never looks at the window.
bool FrameWindowAllowed(std::span<const std::uint8_t> bytes) {
    ZSTD_frameHeader frame{};
    if (ZSTD_getFrameHeader(&frame, bytes.data(), bytes.size()) != 0) return false;
    return frame.frameType == ZSTD_skippableFrame || frame.windowSize <= (std::uint64_t{1} << kZstdWindowLogMax);
}

}  // namespace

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
    // A block that cannot expand to rawSize is refused before anything is reserved for it.
    if (rawSize > kLz4MaxExpansion * payload.size()) return std::nullopt;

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
        if (ZSTD_isError(ZSTD_DCtx_setParameter(zstd_.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
            return std::nullopt;
        }
        zstdStreamOpen_ = true;
        zstdAtFrameStart_ = true;
    }
    if (!zstdStreamOpen_) return std::nullopt;

    // One spare byte reveals a payload that expands past rawSize. The output buffer grows only as the
    // output arrives, so a small payload claiming a large rawSize reserves little.
    const std::size_t rawSize = header.rawSize;
    const std::size_t limit = rawSize + 1;
    std::size_t capacity = std::min(limit, kZstdInitialOutput);
    if ((header.flags & kFlagZstdReset) != 0) {
        // A frame declaring more than rawSize fails now; a smaller declared size caps the first buffer. The declared
        // size is the peer's word too, so it never reserves more than the first buffer on its own.
        const unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
            if (declared > rawSize) {
                DropZstdStream();
                return std::nullopt;
            }
            capacity = std::min(capacity, static_cast<std::size_t>(declared) + 1);
        }
    }
    if (buffer_.size() < capacity) buffer_.resize(capacity);

    ZSTD_inBuffer input{payload.data(), payload.size(), 0};
    std::size_t produced = 0;
    // Runs while input is left, and while a full buffer may hide output the decoder still holds.
    while (input.pos < input.size || produced == capacity) {
        if (produced == capacity) {
            capacity = std::min(limit, capacity * 2);
            if (buffer_.size() < capacity) buffer_.resize(capacity);
        }
        // Each call decodes within one frame; a frame's window is checked before its first byte goes in.
        if (zstdAtFrameStart_ && input.pos < input.size) {
            if (!FrameWindowAllowed(payload.subspan(input.pos))) {
                DropZstdStream();
                return std::nullopt;
            }
            zstdAtFrameStart_ = false;
        }
        ZSTD_outBuffer output{buffer_.data(), capacity, produced};
        const std::size_t before = input.pos + produced;
        const std::size_t result = ZSTD_decompressStream(zstd_.get(), &output, &input);
        produced = output.pos;
        if (ZSTD_isError(result) || produced > rawSize) {
            DropZstdStream();
            return std::nullopt;
        }
        if (result == 0) zstdAtFrameStart_ = true;  // the frame ended and is flushed whole
        if (input.pos + produced == before) {
            if (input.pos < input.size) {
                DropZstdStream();
                return std::nullopt;
            }
            break;  // all input taken and nothing more held back
        }
    }
    // With room left in the output, the decoder has flushed everything the input held.
    if (produced != rawSize) {
        DropZstdStream();
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffer_.data(), rawSize);
}

}  // namespace vorlyn
