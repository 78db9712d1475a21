/*
 * Turns call media headers into their 28 wire bytes and back, and joins a header with its payload
 * into one record. Readers and record encoders share CheckPayload and the same bounds, so a
 * payload size refused on one side is refused on the other. The plain header encoders check
 * nothing and write the fields as given; the record encoders check first and then call them. There
 * is no shared state.
 */
#include "calls/wire/media_records.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

namespace {

using common::ErrorCode;

// The length is taken as 64 bits so that a payload's size is compared whole, before
// EncodeCameraRecord and EncodeAudioRecord narrow it to the 32-bit field.
std::expected<void, common::Error> CheckPayload(std::uint64_t length, std::uint64_t max) {
    if (length == 0) return common::Fail(ErrorCode::InvalidInput, "call media record without payload");
    if (length > max) return common::Fail(ErrorCode::InvalidInput, "call media payload beyond its bound");
    return {};
}

std::vector<std::uint8_t> Joined(const MediaHeaderBytes& header, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> record;
    // Reserving the final size lets both inserts run without a second allocation.
    record.reserve(header.size() + payload.size());
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

}  // namespace

// The 0 for an unknown tag doubles as the tag check: ReadCameraHeader and EncodeCameraRecord
// refuse the record when they get it.
std::uint32_t MaxPictureBytes(std::uint32_t tag) {
    if (tag == stream::kTagCameraFrame) return static_cast<std::uint32_t>(stream::kMaxCallCameraFrameBytes);
    if (tag == stream::kTagShareFrame) return static_cast<std::uint32_t>(stream::kMaxCallShareFrameBytes);
    return 0;
}

MediaHeaderBytes EncodeCameraHeader(const CameraHeader& h) {
    MediaHeaderBytes bytes{};
    // The chain of calls is the wire layout, so its order and widths must match ReadCameraHeader:
    // 4 + 4 + 8 + 4 + 2 + 2 + 2 + 2 = 28 bytes.
    SpanWriter(bytes)
        .U32(h.tag)
        .U32(h.frameNumber)
        .U64(h.captureTimeUs)
        .U32(h.payloadLength)
        .U16(h.width)
        .U16(h.height)
        .U16(h.sender)
        .U16(h.reserved);
    return bytes;
}

MediaHeaderBytes EncodeAudioPacketHeader(const AudioPacketHeader& h) {
    MediaHeaderBytes bytes{};
    // The tag is a constant here because AudioPacketHeader has no field for it. The widths again
    // fill the header: 4 + 4 + 8 + 4 + 4 + 1 + 1 + 2 = 28.
    SpanWriter(bytes)
        .U32(stream::kTagMicrophone)
        .U32(h.sequence)
        .U64(h.captureTimeUs)
        .U32(h.payloadLength)
        .U32(h.sampleRate)
        .U8(h.channels)
        .U8(h.frameMs)
        .U16(h.sender);
    return bytes;
}

std::expected<CameraHeader, common::Error> ReadCameraHeader(std::span<const std::uint8_t> bytes) {
    // With the exact size settled first, the reads below use up the span to its last byte.
    if (bytes.size() != stream::kMediaHeaderBytes) return common::Fail(ErrorCode::InvalidInput, "media header size");
    ByteReader in(bytes);
    CameraHeader h;
    h.tag = in.U32();
    h.frameNumber = in.U32();
    h.captureTimeUs = in.U64();
    h.payloadLength = in.U32();
    h.width = in.U16();
    h.height = in.U16();
    h.sender = in.U16();
    h.reserved = in.U16();
    // The tag picks the bound, so it is judged before the length. The remaining fields are handed
    // on as they arrived.
    const std::uint32_t max = MaxPictureBytes(h.tag);
    if (max == 0) return common::Fail(ErrorCode::InvalidInput, "not a camera or shared-screen record");
    if (auto checked = CheckPayload(h.payloadLength, max); !checked) return std::unexpected(checked.error());
    return h;
}

std::expected<AudioPacketHeader, common::Error> ReadAudioPacketHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != stream::kMediaHeaderBytes) return common::Fail(ErrorCode::InvalidInput, "media header size");
    ByteReader in(bytes);
    if (in.U32() != stream::kTagMicrophone) return common::Fail(ErrorCode::InvalidInput, "not a microphone record");
    AudioPacketHeader h;
    h.sequence = in.U32();
    h.captureTimeUs = in.U64();
    h.payloadLength = in.U32();
    h.sampleRate = in.U32();
    h.channels = in.U8();
    h.frameMs = in.U8();
    h.sender = in.U16();
    // Sample rate, channels and frame length are returned as read; only the tag and the payload
    // length decide whether the header is accepted.
    if (auto checked = CheckPayload(h.payloadLength, stream::kMaxAudioBytes); !checked) {
        return std::unexpected(checked.error());
    }
    return h;
}

std::expected<std::vector<std::uint8_t>, common::Error> EncodeCameraRecord(CameraHeader header,
                                                                           std::span<const std::uint8_t> payload) {
    const std::uint32_t max = MaxPictureBytes(header.tag);
    if (max == 0) return common::Fail(ErrorCode::InvalidInput, "not a camera or shared-screen record");
    if (auto checked = CheckPayload(payload.size(), max); !checked) return std::unexpected(checked.error());
    // Whatever length the caller left in the header is replaced, so the field and the appended
    // bytes agree. The header was passed by value, so the caller's copy stays as it was.
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    return Joined(EncodeCameraHeader(header), payload);
}

std::expected<std::vector<std::uint8_t>, common::Error> EncodeAudioRecord(AudioPacketHeader header,
                                                                          std::span<const std::uint8_t> payload) {
    if (auto checked = CheckPayload(payload.size(), stream::kMaxAudioBytes); !checked) {
        return std::unexpected(checked.error());
    }
    // The cast loses nothing, as the size has just been held to kMaxAudioBytes.
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    return Joined(EncodeAudioPacketHeader(header), payload);
}

}  // namespace vorlyn
