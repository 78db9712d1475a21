/*
 * Converts the fixed part of the viewer's plane digest to and from bytes; the row bytes behind it
 * are left to the caller in both directions.
 */
#include "host/session/stream/plane_digest_header.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

std::optional<PlaneDigestWatermarkedHeader> ParsePlaneDigestHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    // A minimum, so the buffer may already hold the rows behind the header. The size is compared
    // first, so the tag of a short buffer does not decide the result.
    if (bytes.size() < stream::kPlaneDigestHeaderBytes || in.U32() != stream::kTagPlaneDigest) return std::nullopt;
    PlaneDigestWatermarkedHeader header;
    header.cols = in.U16();
    header.rows = in.U16();
    header.presentedGeneration = in.U64();
    header.digestHash = in.U64();
    header.watermark = in.U64();
    header.rowCount = in.U16();
    header.traceMarker = in.U16();
    // A count equal to the cap still passes.
    if (header.rowCount > stream::kMaxPlaneDigestRows) return std::nullopt;
    return header;
}

PlaneDigestHeaderBytes SerializePlaneDigestHeader(const PlaneDigestWatermarkedHeader& header) {
    PlaneDigestHeaderBytes bytes{};
    SpanWriter(bytes)
        .U32(stream::kTagPlaneDigest)
        .U16(header.cols)
        .U16(header.rows)
        .U64(header.presentedGeneration)
        .U64(header.digestHash)
        .U64(header.watermark)
        .U16(header.rowCount)
        .U16(header.traceMarker);
    return bytes;
}

}  // namespace vorlyn
