/*
 * Checks record headers and converts them to and from their wire bytes. DecodeHeader accepts
 * whatever it reads, so a received header must pass Valid before its fields are used. Valid tests
 * what all kinds share, then hands over to the rule for the kind.
 */
#include "calls/camera/camera_call_record.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::remotecamera {

namespace {

bool VoiceFits(const Header& h) {
    return h.payloadLength >= 1 && h.payloadLength <= kMaxVoiceBytes && h.offset == 0 && h.frameSize == 0 &&
           h.width == 0 && h.height == 0 && h.flags == 0;
}

bool FragmentFits(const Header& h) {
    // The offset is tested before the subtraction, which therefore cannot wrap. In a frame of
    // 20000 bytes, offset 16384 leaves 3616: a payload of that size fits, 3617 does not.
    return h.payloadLength != 0 && h.frameSize >= 1 && h.frameSize <= kMaxFrameBytes && h.offset < h.frameSize &&
           h.payloadLength <= h.frameSize - h.offset && h.flags <= kKeyframeFlag && h.width >= kMinSide &&
           h.width <= kMaxWidth && h.height >= kMinSide && h.height <= kMaxHeight;
}

bool ControlFits(const Header& h) {
    // MediaState may combine both bits, so flags 0 to 3 pass and 4 fails; other control kinds need
    // 0.
    const std::uint32_t flagLimit = h.Is(Kind::MediaState) ? kCameraOnFlag | kMicrophoneOnFlag : 0;
    return h.payloadLength == 0 && h.offset == 0 && h.frameSize == 0 && h.width == 0 && h.height == 0 &&
           h.flags <= flagLimit;
}

}  // namespace

bool Valid(const Header& header) {
    if (header.tag != kTag || header.version != kVersion || header.session == 0) return false;
    if (header.payloadLength > kMaxPayloadBytes || header.kind == 0) return false;
    if (header.Is(Kind::Voice)) return VoiceFits(header);
    if (header.Is(Kind::VideoFragment)) return FragmentFits(header);
    // Kinds 9 and 10 have returned above, so only 1 to 8 get past this line.
    if (header.kind > static_cast<std::uint16_t>(Kind::Voice)) return false;
    return ControlFits(header);
}

// The fields left at their zero defaults are the ones ControlFits requires to be zero.
Header ControlHeader(Kind kind, std::uint64_t session, std::uint32_t flags) {
    Header header;
    header.kind = static_cast<std::uint16_t>(kind);
    header.session = session;
    header.flags = flags;
    return header;
}

Header DecodeHeader(std::span<const std::uint8_t, kHeaderBytes> bytes) {
    // The order of reads is the wire layout and must match EncodeHeader; the widths add up to 40
    // bytes.
    ByteReader in(bytes);
    Header header;
    header.tag = in.U32();
    header.version = in.U16();
    header.kind = in.U16();
    header.session = in.U64();
    header.payloadLength = in.U32();
    header.sequence = in.U32();
    header.offset = in.U32();
    header.frameSize = in.U32();
    header.width = in.U16();
    header.height = in.U16();
    header.flags = in.U32();
    return header;
}

void EncodeHeader(const Header& header, std::span<std::uint8_t, kHeaderBytes> out) {
    SpanWriter(out)
        .U32(header.tag)
        .U16(header.version)
        .U16(header.kind)
        .U64(header.session)
        .U32(header.payloadLength)
        .U32(header.sequence)
        .U32(header.offset)
        .U32(header.frameSize)
        .U16(header.width)
        .U16(header.height)
        .U32(header.flags);
}

}  // namespace vorlyn::remotecamera
