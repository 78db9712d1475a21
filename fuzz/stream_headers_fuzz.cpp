// libFuzzer target: the viewer's plane digest and video feedback headers as the host reads them, from bytes of any
// length. A header is read only from enough bytes with its own tag, a digest announces at most the row cap, and
// whatever is read writes back to the same bytes (the feedback's trailing zero field aside, which the reader
// ignores).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/byte_reader.h"
#include "host/session/stream/plane_digest_header.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"
#include "host/session/stream/video_feedback_header.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool StartsWithTag(std::span<const std::uint8_t> bytes, std::uint32_t tag) {
    return bytes.size() >= 4 && ByteReader(bytes).U32() == tag;
}

void ReadPlaneDigest(std::span<const std::uint8_t> bytes) {
    const auto header = ParsePlaneDigestHeader(bytes);
    if (!header) return;
    Require(bytes.size() >= stream::kPlaneDigestHeaderBytes && StartsWithTag(bytes, stream::kTagPlaneDigest));
    Require(header->rowCount <= stream::kMaxPlaneDigestRows);
    Require(std::ranges::equal(SerializePlaneDigestHeader(*header), bytes.first(stream::kPlaneDigestHeaderBytes)));
}

void ReadVideoFeedback(std::span<const std::uint8_t> bytes) {
    const auto header = ParseVideoFeedbackHeader(bytes);
    if (!header) return;
    Require(bytes.size() >= stream::kVideoFeedbackBytes && StartsWithTag(bytes, stream::kTagVideoFeedback));
    const VideoFeedbackBytes written = EncodeVideoFeedbackHeader(*header);
    Require(std::ranges::equal(std::span(written).first(14), bytes.first(14)));
    Require(ParseVideoFeedbackHeader(written) == header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    ReadPlaneDigest(bytes);
    ReadVideoFeedback(bytes);
    return 0;
}
