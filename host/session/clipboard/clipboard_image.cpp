/*
 * Converts clipboard pictures between RGBA pixels, top row first, and DIB bytes, and packs those
 * bytes with LZ4. An outgoing picture passes through EncodeDib and then CompressDib; an incoming
 * one through DecompressDib and then DecodeDib. The packed form is a u32 with the unpacked size
 * followed by one LZ4 block. Both incoming steps check the announced sizes against the bytes
 * present before allocating, and return nothing for input they refuse.
 */
#include "host/session/clipboard/clipboard_image.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"

namespace vorlyn {

namespace {

constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;
// Three 32-bit masks, which follow a plain header when the compression is bit fields.
constexpr std::uint32_t kColourMaskBytes = 12;
constexpr std::size_t kSizePrefixBytes = 4;
// LZ4 writes at most 255 bytes for each byte of its block: an announced size beyond that cannot come out of the
// block and is refused before anything is reserved for it.
constexpr std::uint64_t kLz4MaxExpansion = 255;

struct DibHeader {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
};

// Reads the first 20 bytes of the header and reports no error on short input; DecodeDib checks the
// length first.
DibHeader ReadHeader(std::span<const std::uint8_t> dib) {
    ByteReader in(dib);
    DibHeader header;
    header.headerSize = in.U32();
    header.width = in.I32();
    header.height = in.I32();
    in.Skip(2);  // planes
    header.bitsPerPixel = in.U16();
    header.compression = in.U32();
    return header;
}

}  // namespace

std::vector<std::uint8_t> EncodeDib(const platform::ClipboardImage& image) {
    // Pixels of 4 bytes make each row a multiple of 4, so the rows need no padding.
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    std::vector<std::uint8_t> dib;
    dib.reserve(kDibHeaderBytes + rowBytes * image.height);
    ByteWriter out(dib);
    // The positive height declares the rows as stored bottom up, which the copy loop below has to
    // match.
    out.U32(kDibHeaderBytes)
        .I32(static_cast<std::int32_t>(image.width))
        .I32(static_cast<std::int32_t>(image.height))
        .U16(1)
        .U16(32)
        .U32(kCompressionNone)
        .U32(static_cast<std::uint32_t>(rowBytes * image.height))
        .U32(0)
        .U32(0)
        .U32(0)
        .U32(0);
    dib.resize(kDibHeaderBytes + rowBytes * image.height);
    for (std::size_t row = 0; row < image.height; ++row) {
        // Flips the rows: with a height of 3, DIB row 0 comes from picture row 2.
        const std::uint8_t* from = image.rgba.data() + (image.height - 1 - row) * rowBytes;
        std::uint8_t* to = dib.data() + kDibHeaderBytes + row * rowBytes;
        for (std::size_t x = 0; x < rowBytes; x += 4) {
            // DIB pixels are stored blue, green, red, alpha, so red and blue change places.
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
    return dib;
}

std::optional<platform::ClipboardImage> DecodeDib(std::span<const std::uint8_t> dib) {
    const auto& log = common::Logger::GetCoreLogger();
    // Demands at least one byte beyond the plain header, so ReadHeader has all its fields to read.
    if (dib.size() <= kDibHeaderBytes) return std::nullopt;
    const DibHeader header = ReadHeader(dib);
    if (header.headerSize < kDibHeaderBytes) return std::nullopt;
    std::uint64_t pixelOffset = header.headerSize;
    if (header.compression == kCompressionBitFields && header.bitsPerPixel == 32) {
        // A longer header contains the masks itself, so only the plain one has them between header
        // and pixels.
        if (header.headerSize == kDibHeaderBytes) pixelOffset += kColourMaskBytes;
    } else if (header.compression != kCompressionNone) {
        log->warn("[CLIPBOARD] Remote image uses DIB compression {} -- unsupported, ignoring.", header.compression);
        return std::nullopt;
    }
    // A negative height is valid and means the rows are stored top down.
    if (header.width < 1 || header.height == 0) return std::nullopt;
    if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32) {
        log->warn("[CLIPBOARD] Remote image is {} bpp -- only 24 and 32 are handled.", header.bitsPerPixel);
        return std::nullopt;
    }
    // Every size in 64 bits, and checked against the bytes present, before any allocation.
    const std::uint64_t width = static_cast<std::uint32_t>(header.width);
    // Widened before abs, because the most negative 32-bit height has no positive counterpart in
    // 32 bits.
    const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(std::int64_t{header.height}));
    const std::uint64_t bytesPerPixel = header.bitsPerPixel / 8;
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels at 24 bpp take 15 bytes and a stride
    // of 16.
    const std::uint64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    // The first test keeps the subtraction from wrapping, and dividing avoids a product that could
    // overflow. With a stride of 16 and 3 rows, 48 bytes give 16 and pass, while 47 give 15 and
    // are refused. rows cannot be 0 here.
    if (pixelOffset > dib.size() || stride > (dib.size() - pixelOffset) / rows) return std::nullopt;

    platform::ClipboardImage image{.width = static_cast<std::uint32_t>(width),
                                   .height = static_cast<std::uint32_t>(rows),
                                   .rgba = {}};
    image.rgba.resize(width * 4 * rows);
    bool anyAlpha = false;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint64_t stored = header.height > 0 ? rows - 1 - row : row;
        const std::uint8_t* from = dib.data() + pixelOffset + stored * stride;
        std::uint8_t* to = image.rgba.data() + row * width * 4;
        for (std::uint64_t x = 0; x < width; ++x, from += bytesPerPixel, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            // Pixels at 24 bpp have no alpha byte and become opaque.
            to[3] = bytesPerPixel == 4 ? from[3] : 0xFF;
            anyAlpha = anyAlpha || to[3] != 0;
        }
    }
    // If every alpha byte is 0, the channel is taken as unused and the picture made opaque;
    // otherwise it would be invisible. A single non-zero alpha keeps all values as they are.
    if (!anyAlpha) {
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 0xFF;
    }
    return image;
}

std::optional<std::vector<std::uint8_t>> CompressDib(std::span<const std::uint8_t> dib) {
    if (dib.size() > kMaxDibBytes) return std::nullopt;
    const int bound = LZ4_compressBound(static_cast<int>(dib.size()));
    if (bound < 1) return std::nullopt;
    // Sized for the worst case, then cut to the bytes actually written.
    std::vector<std::uint8_t> out(kSizePrefixBytes + static_cast<std::size_t>(bound));
    SpanWriter(out).U32(static_cast<std::uint32_t>(dib.size()));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(dib.data()),
                                             reinterpret_cast<char*>(out.data() + kSizePrefixBytes),
                                             static_cast<int>(dib.size()), bound);
    if (written <= 0) return std::nullopt;
    out.resize(kSizePrefixBytes + static_cast<std::size_t>(written));
    return out;
}

std::optional<std::vector<std::uint8_t>> DecompressDib(std::span<const std::uint8_t> compressed) {
    if (compressed.size() <= kSizePrefixBytes) return std::nullopt;
    const std::uint32_t size = ByteReader(compressed).U32();
    // Refuses sizes that DecodeDib would reject as too short, and bounds the allocation below.
    if (size <= kDibHeaderBytes || size > kMaxDibBytes) return std::nullopt;
    const std::span<const std::uint8_t> block = compressed.subspan(kSizePrefixBytes);
    // LZ4 takes lengths as int, hence the first test. By the second, a 10-byte block may announce
    // at most 2,550 bytes.
    if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        size > kLz4MaxExpansion * block.size()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> dib(size);
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                           reinterpret_cast<char*>(dib.data()), static_cast<int>(block.size()),
                                           static_cast<int>(size));
    // A malformed block gives a negative result. A block that unpacks to fewer bytes than
    // announced is refused too, as the rest of the buffer would be zeros and not picture data.
    if (result < 0 || static_cast<std::uint32_t>(result) != size) {
        common::Logger::GetCoreLogger()->warn("[CLIPBOARD] Remote image failed to decompress ({} of {} bytes).",
                                              result, size);
        return std::nullopt;
    }
    return dib;
}

}  // namespace vorlyn
