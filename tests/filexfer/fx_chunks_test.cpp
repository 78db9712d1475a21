/*
 * Checks how chunks are hashed, compressed, packed into a payload and opened again. Inputs come
 * from a fixed generator, so frame sizes can be steered close to the limits under test.
 * Compression and decompression are first tried alone; then raw bytes go through PackChunk,
 * ReadChunkPayload and OpenChunk and must come out unchanged. The last test hands OpenChunk wrong
 * chunks and checks which fault it reports.
 */
#include "filexfer/fx_chunks.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdint>
#include <set>
#include <vector>

namespace vorlyn::fx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `random` bytes of noise, then zeros with `marks` lone bytes in them: the zstd frame grows with both, by a few bytes
// for each mark.
Bytes NoiseThenZeros(std::size_t size, std::size_t random, std::size_t marks = 0) {
    Bytes bytes(size, 0);
    // The fixed seed gives the same noise, and so the same frame sizes, in each run. The top byte
    // is used because the low bits of such a generator repeat after short periods and would
    // compress.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < random && i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    // Marks start 8 bytes past the noise and sit 10 apart: after 855 bytes of noise they fall at
    // 863, 873, 883. The bound drops marks that would land outside the buffer.
    for (std::size_t k = 0; k < marks && random + 8 + k * 10 < size; ++k) bytes[random + 8 + k * 10] = 0xFF;
    return bytes;
}

// Reference size at level 1, which the threshold test expects MaybeCompress to match exactly.
// ZSTD_compressBound covers the worst case, so the call cannot run out of room.
std::size_t Level1FrameSize(const Bytes& raw) {
    Bytes frame(ZSTD_compressBound(raw.size()));
    return ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 1);
}

TEST(FxChunksTest, HashesAreXxh3OfTheRawBytesAndTagsOfLittleEndianSizeThenTime) {
    EXPECT_EQ(ChunkHash(nullptr, 0), 0x2D06800538D394C2u);
    // Both numbers written out lowest byte first, so the expected tag does not depend on the byte
    // order of the host.
    const std::uint8_t laidOut[16] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(SourceTag(0x0102030405060708, 0x1112131415161718), XXH3_64bits(laidOut, sizeof(laidOut)));
    EXPECT_NE(SourceTag(100, 1), SourceTag(100, 2));
    EXPECT_NE(SourceTag(1, 100), SourceTag(100, 1));
}

TEST(FxChunksTest, CompressionIsUsedOnlyWhenItSavesMoreThanATenth) {
    // Starts with stale bytes, so the emptiness check below proves that a refusal clears the
    // frame.
    Bytes frame{1, 2, 3};
    EXPECT_FALSE(MaybeCompress(Bytes(511, 0).data(), 511, frame)) << "below 512 bytes always travels raw";
    EXPECT_TRUE(frame.empty());
    EXPECT_TRUE(MaybeCompress(Bytes(512, 0).data(), 512, frame));
    EXPECT_FALSE(frame.empty());

    // Around the line of a 1000-byte chunk: a frame of 899 bytes is used, one of 900 or more is not.
    std::set<std::size_t> seen;
    // Noise and marks together move the frame size in small steps across 900. The set records the
    // sizes met, so the test cannot pass without having tried 899, 900 and 901.
    for (std::size_t random = 855; random < 885; ++random) {
        for (std::size_t marks = 0; marks < 8; ++marks) {
            const Bytes raw = NoiseThenZeros(1000, random, marks);
            const std::size_t expected = Level1FrameSize(raw);
            const bool compressed = MaybeCompress(raw.data(), raw.size(), frame);
            EXPECT_EQ(compressed, expected < 900) << "frame of " << expected;
            EXPECT_EQ(frame.size(), compressed ? expected : 0u);
            seen.insert(expected);
        }
    }
    EXPECT_TRUE(seen.contains(899)) << "the cases must reach just below the line";
    EXPECT_TRUE(seen.contains(900) && seen.contains(901)) << "the cases must reach the line";
}

TEST(FxChunksTest, DecompressWantsExactlyTheStatedSize) {
    const Bytes raw = NoiseThenZeros(40000, 1000);
    Bytes frame;
    ASSERT_TRUE(MaybeCompress(raw.data(), raw.size(), frame));
    Bytes out;
    EXPECT_TRUE(Decompress(frame.data(), frame.size(), raw.size(), out));
    EXPECT_EQ(out, raw);
    EXPECT_FALSE(Decompress(frame.data(), frame.size(), raw.size() - 1, out)) << "too small a buffer";
    EXPECT_FALSE(Decompress(frame.data(), frame.size(), raw.size() + 1, out)) << "fewer bytes than stated";
    EXPECT_FALSE(Decompress(frame.data(), frame.size() - 1, raw.size(), out)) << "frame cut short";
    const Bytes garbage(100, 0x5A);
    EXPECT_FALSE(Decompress(garbage.data(), garbage.size(), 100, out));

    // The frame is valid and the stated size is right, so the size cap is what refuses it.
    const Bytes big(kMaxStatedChunkBytes + 1, 0);
    ASSERT_TRUE(MaybeCompress(big.data(), big.size(), frame));
    EXPECT_FALSE(Decompress(frame.data(), frame.size(), big.size(), out)) << "above 262144 bytes is refused";
}

TEST(FxChunksTest, PackedChunksOpenToTheirRawBytes) {
    for (const Bytes& raw : {Bytes{}, NoiseThenZeros(100, 100), NoiseThenZeros(kMaxChunkBytes, 500),
                             NoiseThenZeros(kMaxChunkBytes, kMaxChunkBytes)}) {
        Bytes payload{0xEE};  // packing appends
        Bytes frame;
        Bytes scratch;
        const bool compressed = PackChunk(payload, raw, frame);
        // Offset 1 skips the 0xEE byte that was there before packing.
        const std::optional<ChunkPayload> chunk = ReadChunkPayload(payload, 1);
        ASSERT_TRUE(chunk.has_value());
        EXPECT_EQ(chunk->rawLength, raw.size());
        EXPECT_EQ(compressed, chunk->bytes.size() < raw.size());
        const auto opened = OpenChunk(*chunk, compressed, ChunkHash(raw.data(), raw.size()), scratch);
        ASSERT_TRUE(opened.has_value()) << raw.size();
        EXPECT_TRUE(std::ranges::equal(*opened, raw));
    }
    // Three bytes are too few to hold the length, and offset 5 lies past the end of four bytes.
    EXPECT_FALSE(ReadChunkPayload(Bytes{1, 0, 0}).has_value());
    EXPECT_FALSE(ReadChunkPayload(Bytes{1, 0, 0, 0}, 5).has_value());
}

TEST(FxChunksTest, OpenChunkTellsDamageFromAFailedCheck) {
    const Bytes raw = NoiseThenZeros(4096, 64);
    const std::uint64_t hash = ChunkHash(raw.data(), raw.size());
    Bytes frame;
    ASSERT_TRUE(MaybeCompress(raw.data(), raw.size(), frame));
    Bytes flipped = raw;
    flipped[100] ^= 1;
    Bytes scratch;
    struct Case {
        const char* what;
        ChunkPayload chunk;
        bool compressed;
        ChunkFault fault;
    };
    // Each chunk is a view, so raw, flipped and frame must outlive this list. The third case
    // carries bytes that match the hash, so the stated length has to be compared as well.
    const std::vector<Case> cases{
        {"raw, one bit changed", {4096, flipped}, false, ChunkFault::kIntegrity},
        {"raw, shorter than stated", {4096, std::span(raw).first(4095)}, false, ChunkFault::kIntegrity},
        {"raw, longer than stated", {4095, raw}, false, ChunkFault::kIntegrity},
        {"frame, wrong stated length", {4095, frame}, true, ChunkFault::kDamaged},
        {"frame, not a frame", {4096, raw}, true, ChunkFault::kDamaged},
        {"frame, stated length over the cap", {300000, frame}, true, ChunkFault::kDamaged},
    };
    for (const Case& c : cases) {
        const auto opened = OpenChunk(c.chunk, c.compressed, hash, scratch);
        ASSERT_FALSE(opened.has_value()) << c.what;
        EXPECT_EQ(opened.error(), c.fault) << c.what;
    }
    // This frame unpacks correctly and fails at the hash, which makes it an integrity fault, not
    // damage.
    EXPECT_EQ(OpenChunk({4096, frame}, true, hash + 1, scratch).error(), ChunkFault::kIntegrity);
}

}  // namespace
}  // namespace vorlyn::fx
