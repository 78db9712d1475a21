#include "host/capture/tiles/plane_digest.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn {
std::optional<PlaneDigestWatermarkedHeader> ParsePlaneDigestHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (bytes.size() < kPlaneDigestHeaderBytes || !in.Match(kPlaneDigestTag)) {
        return std::nullopt;
    }
    PlaneDigestWatermarkedHeader header;
    header.cols = in.U16();
    header.rows = in.U16();
    header.presentedGeneration = in.U64();
    header.digestHash = in.U64();
    header.watermark = in.U64();
    header.rowCount = in.U16();
    header.traceMarker = in.U16();
    if (header.rowCount > kMaxPlaneDigestRows) {
        return std::nullopt;
    }
    return header;
}

std::array<std::uint8_t, kPlaneDigestHeaderBytes> SerializePlaneDigestHeader(const PlaneDigestWatermarkedHeader& h) {
    std::array<std::uint8_t, kPlaneDigestHeaderBytes> bytes{};
    SpanWriter(bytes)
        .Bytes(kPlaneDigestTag)
        .U16(h.cols)
        .U16(h.rows)
        .U64(h.presentedGeneration)
        .U64(h.digestHash)
        .U64(h.watermark)
        .U16(h.rowCount)
        .U16(h.traceMarker);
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
