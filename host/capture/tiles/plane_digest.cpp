#include "host/capture/tiles/plane_digest.h"

#include <algorithm>

namespace vorlyn {
namespace {

template <typename T>
T ReadLe(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    }
    return value;
}

template <typename T>
void WriteLe(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

std::optional<PlaneDigestWatermarkedHeader> ParsePlaneDigestHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPlaneDigestHeaderBytes ||
        !std::equal(kPlaneDigestTag.begin(), kPlaneDigestTag.end(), bytes.begin())) {
        return std::nullopt;
    }
    PlaneDigestWatermarkedHeader header{
        .cols = ReadLe<std::uint16_t>(bytes, 4),
        .rows = ReadLe<std::uint16_t>(bytes, 6),
        .presentedGeneration = ReadLe<std::uint64_t>(bytes, 8),
        .digestHash = ReadLe<std::uint64_t>(bytes, 16),
        .watermark = ReadLe<std::uint64_t>(bytes, 24),
        .rowCount = ReadLe<std::uint16_t>(bytes, 32),
        .traceMarker = ReadLe<std::uint16_t>(bytes, 34),
    };
    if (header.rowCount > kMaxPlaneDigestRows) {
        return std::nullopt;
    }
    return header;
}

std::array<std::uint8_t, kPlaneDigestHeaderBytes> SerializePlaneDigestHeader(const PlaneDigestWatermarkedHeader& h) {
    std::array<std::uint8_t, kPlaneDigestHeaderBytes> bytes{};
    std::copy(kPlaneDigestTag.begin(), kPlaneDigestTag.end(), bytes.begin());
    WriteLe(std::span{bytes}, 4, h.cols);
    WriteLe(std::span{bytes}, 6, h.rows);
    WriteLe(std::span{bytes}, 8, h.presentedGeneration);
    WriteLe(std::span{bytes}, 16, h.digestHash);
    WriteLe(std::span{bytes}, 24, h.watermark);
    WriteLe(std::span{bytes}, 32, h.rowCount);
    WriteLe(std::span{bytes}, 34, h.traceMarker);
    return bytes;
}

std::uint64_t PlaneMaskHash(std::span<const std::uint8_t> mask) {
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (const std::uint8_t byte : mask) {
        hash = Fnv1a64(hash, byte);
    }
    return hash;
}

}  // namespace vorlyn
