/*
 * Parses and checks the fixed-size header of a camera-call message before its payload is read.
 * ReadCameraCallHeader first checks size and tag, then reads the fields in wire order, and hands
 * over a header only if the general limits and FitsItsKind both hold. A caller gets either a fully
 * checked header or nothing.
 */
#include "host/session/stream/camera_call_header.h"

#include "foundation/byte_reader.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {

namespace {

constexpr std::uint16_t kCameraCallCodecControl = 5;  // its flag carries a value below 4
constexpr std::uint32_t kCodecControlValues = 4;
constexpr std::uint16_t kMinCameraCallSide = 2;

bool FitsItsKind(const CameraCallHeader& h) {
    const bool noPicture = h.fragmentOffset == 0 && h.frameSize == 0 && h.width == 0 && h.height == 0;
    switch (h.kind) {
        case kCameraCallText:
            return h.payloadLength >= 1 && h.payloadLength <= kMaxCameraCallTextBytes && noPicture && h.flag == 0;
        case kCameraCallFragment:
            // The offset is tested against the size before the subtraction, which would otherwise
            // wrap as unsigned. With frameSize 1000 and fragmentOffset 900, at most 100 payload
            // bytes pass.
            return h.payloadLength >= 1 && h.frameSize >= 1 && h.frameSize <= kMaxCameraCallPictureBytes &&
                   h.fragmentOffset < h.frameSize && h.payloadLength <= h.frameSize - h.fragmentOffset &&
                   h.flag <= 1 && h.width >= kMinCameraCallSide && h.width <= kMaxCameraCallWidth &&
                   h.height >= kMinCameraCallSide && h.height <= kMaxCameraCallHeight;
        default:
            // Fragment and text have their own cases, so 1 to 8 remain valid here; only kind 5 may
            // carry a non-zero flag, up to 3.
            if (h.kind == 0 || h.kind > kCameraCallLastControl) return false;
            return h.payloadLength == 0 && noPicture &&
                   (h.kind == kCameraCallCodecControl ? h.flag < kCodecControlValues : h.flag == 0);
    }
}

}  // namespace

std::optional<CameraCallHeader> ReadCameraCallHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (bytes.size() < kCameraCallHeaderBytes || in.U32() != kTagCameraCall) return std::nullopt;
    CameraCallHeader header;
    header.version = in.U16();
    header.kind = in.U16();
    header.session = in.U64();
    header.payloadLength = in.U32();
    in.Skip(4);
    header.fragmentOffset = in.U32();
    header.frameSize = in.U32();
    header.width = in.U16();
    header.height = in.U16();
    header.flag = in.U32();
    if (header.version != kCameraCallVersion || header.session == 0 ||
        header.payloadLength > kMaxCameraCallPayloadBytes || !FitsItsKind(header)) {
        return std::nullopt;
    }
    return header;
}

}  // namespace vorlyn::stream
