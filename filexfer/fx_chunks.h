#pragma once

// File data on the wire: chunks of at most 65536 raw bytes, each with the XXH3 64-bit hash of its raw bytes, sent
// as a zstd frame (level 1) when that saves more than a tenth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vorlyn::fx {

inline constexpr std::size_t kMaxChunkBytes = 65536;
// The most raw bytes a receiver accepts a chunk to announce.
inline constexpr std::size_t kMaxStatedChunkBytes = 262144;
inline constexpr std::size_t kMinCompressibleBytes = 512;

std::uint64_t ChunkHash(const void* data, std::size_t size);
// The hash of a source's size and modification time; its low 32 bits tag uploads and part files.
std::uint64_t SourceTag(std::uint64_t size, std::uint64_t mtime);

// True with `out` holding the frame when compression saves more than a tenth; else false and `out` empty.
bool MaybeCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
// True only when the frame decompresses to exactly `rawSize` bytes (at most 262144) into `out`.
bool Decompress(const std::uint8_t* data, std::size_t size, std::uint64_t rawSize, std::vector<std::uint8_t>& out);

// A chunk as carried: u32 raw length, then the bytes (a zstd frame when the record says Compressed).
struct ChunkPayload {
    std::uint32_t rawLength = 0;
    std::span<const std::uint8_t> bytes;
};
// None when fewer than 4 bytes remain at `pos`; the bytes are the rest of `data`.
std::optional<ChunkPayload> ReadChunkPayload(std::span<const std::uint8_t> data, std::size_t pos = 0);
// Appends the raw length, then the frame when MaybeCompress accepts the bytes, else the raw bytes; true when
// compressed. `frame` is scratch space, kept between calls so that a transfer allocates once.
bool PackChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& frame);

enum class ChunkFault {
    kDamaged,    // the frame does not decompress to the stated length
    kIntegrity,  // wrong length or hash
};
// The raw bytes of a received chunk, checked against its stated length and hash: the payload's own bytes, or the
// frame decompressed into `scratch`.
std::expected<std::span<const std::uint8_t>, ChunkFault> OpenChunk(const ChunkPayload& chunk, bool compressed,
                                                                   std::uint64_t hash,
                                                                   std::vector<std::uint8_t>& scratch);

}  // namespace vorlyn::fx
