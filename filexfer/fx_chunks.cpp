/*
 * Packs file data into chunks for the wire and opens received ones. PackChunk writes the raw
 * length followed by a zstd frame or the raw bytes; its result must travel with the chunk, because
 * the chunk itself does not say which form it holds. On the other side ReadChunkPayload splits off
 * the length and OpenChunk undoes the compression, then checks length and hash. Payloads are
 * views, so the received buffer must outlive them.
 */
#include "filexfer/fx_chunks.h"

#include <xxhash.h>
#include <zstd.h>

#include <array>
#include <memory>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::fx {

namespace {

constexpr int kCompressionLevel = 1;

// One context of each kind per thread, so that a transfer's chunks allocate none.
ZSTD_CCtx* CompressContext() {
    thread_local const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    return context.get();
}

ZSTD_DCtx* DecompressContext() {
    thread_local const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    return context.get();
}

}  // namespace

std::uint64_t ChunkHash(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

std::uint64_t SourceTag(std::uint64_t size, std::uint64_t mtime) {
    // Two 8-byte values fill the array exactly. A different order or width would give the same
    // source another tag.
    std::array<std::uint8_t, 16> bytes{};
    SpanWriter(bytes).U64(size).U64(mtime);
    return ChunkHash(bytes.data(), bytes.size());
}

bool MaybeCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    out.clear();
    ZSTD_CCtx* context = CompressContext();
    // A context that could not be created is no error here: the chunk simply goes out
    // uncompressed.
    if (size < kMinCompressibleBytes || context == nullptr) return false;
    out.resize(ZSTD_compressBound(size));
    const std::size_t written = ZSTD_compressCCtx(context, out.data(), out.size(), data, size, kCompressionLevel);
    // For 65536 bytes the limit is 65536 - 6553 = 58983, so a frame of 58982 bytes is kept and one
    // of 58983 is dropped.
    if (ZSTD_isError(written) || written >= size - size / 10) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool Decompress(const std::uint8_t* data, std::size_t size, std::uint64_t rawSize, std::vector<std::uint8_t>& out) {
    // Checked before the resize, so that a received length cannot demand an arbitrarily large
    // buffer.
    if (rawSize > kMaxStatedChunkBytes) return false;
    out.resize(rawSize);
    ZSTD_DCtx* context = DecompressContext();
    if (context == nullptr) return false;
    const std::size_t produced = ZSTD_decompressDCtx(context, out.data(), out.size(), data, size);
    // zstd reports an error when the frame needs more room than `rawSize`; the comparison catches
    // a frame that yields less.
    return !ZSTD_isError(produced) && produced == rawSize;
}

std::optional<ChunkPayload> ReadChunkPayload(std::span<const std::uint8_t> data, std::size_t pos) {
    // The first test guards the second: with 10 bytes and `pos` 12 the unsigned subtraction would
    // wrap to a huge number.
    if (pos > data.size() || data.size() - pos < 4) return std::nullopt;
    return ChunkPayload{LoadLittleEndian<std::uint32_t>(data.data() + pos), data.subspan(pos + 4)};
}

bool PackChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& frame) {
    ByteWriter(out).U32(static_cast<std::uint32_t>(raw.size()));
    const bool compressed = MaybeCompress(raw.data(), raw.size(), frame);
    ByteWriter(out).Bytes(compressed ? std::span<const std::uint8_t>(frame) : raw);
    return compressed;
}

std::expected<std::span<const std::uint8_t>, ChunkFault> OpenChunk(const ChunkPayload& chunk, bool compressed,
                                                                   std::uint64_t hash,
                                                                   std::vector<std::uint8_t>& scratch) {
    // The result points into the payload or into `scratch` and holds only while that memory is
    // unchanged. `scratch` must not be the buffer behind the payload, since Decompress resizes it.
    std::span<const std::uint8_t> raw = chunk.bytes;
    if (compressed) {
        if (!Decompress(chunk.bytes.data(), chunk.bytes.size(), chunk.rawLength, scratch)) {
            return std::unexpected(ChunkFault::kDamaged);
        }
        raw = scratch;
    }
    // For an uncompressed chunk this is the first length check; a decompressed one already has the
    // stated length, so only its hash can fail.
    if (raw.size() != chunk.rawLength || ChunkHash(raw.data(), raw.size()) != hash) {
        return std::unexpected(ChunkFault::kIntegrity);
    }
    return raw;
}

}  // namespace vorlyn::fx
