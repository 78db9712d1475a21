// libFuzzer target: a camera or shared-screen frame as the call video decoder meets it: a 28-byte header laid out as
// on the wire but with any width, height and sender (the low bit of the reserved field picks a shared screen), and
// the VP8 bytes behind it, decoded for a call model that knows the sender. A stored picture has exactly the header's
// size, which stays within the camera bound or the remote-picture bound.

#include <cstddef>
#include <cstdint>

#include "calls/state/call_state.h"
#include "calls/video/call_media_decoder.h"
#include "calls/wire/media_records.h"
#include "foundation/byte_reader.h"
#include "foundation/logger.h"
#include "host/capture/codec/tile_frame_format.h"
#include "host/session/stream/record_sizes.h"

namespace {

using namespace vorlyn;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

CameraHeader HeaderOf(const std::uint8_t* bytes) {
    return {.tag = LoadLittleEndian<std::uint32_t>(bytes),
            .frameNumber = LoadLittleEndian<std::uint32_t>(bytes + 4),
            .captureTimeUs = LoadLittleEndian<std::uint64_t>(bytes + 8),
            .payloadLength = LoadLittleEndian<std::uint32_t>(bytes + 16),
            .width = LoadLittleEndian<std::uint16_t>(bytes + 20),
            .height = LoadLittleEndian<std::uint16_t>(bytes + 22),
            .sender = LoadLittleEndian<std::uint16_t>(bytes + 24),
            .reserved = LoadLittleEndian<std::uint16_t>(bytes + 26)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    common::Logger::Shutdown();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < stream::kMediaHeaderBytes) return 0;
    const CameraHeader header = HeaderOf(data);
    const bool share = (header.reserved & 1) != 0;
    const std::uint8_t* payload = data + stream::kMediaHeaderBytes;
    const std::size_t length = size - stream::kMediaHeaderBytes;

    call::CallState state;
    state.UpsertParticipant(header.sender, L"peer", false);
    call::CallMediaDecoder decoder;
    const bool stored = share ? decoder.DecodeShare(header, payload, length, state)
                              : decoder.Decode(header, payload, length, state);
    int width = 0;
    int height = 0;
    const call::FrameVisitor seen = [&](int w, int h, const std::uint8_t*) {
        width = w;
        height = h;
    };
    if (share) {
        state.WithShareFrame(seen);
    } else {
        state.WithFrame(header.sender, seen);
    }
    Require(stored == (width != 0));
    if (!stored) return 0;
    Require(width == header.width && height == header.height);
    if (share) {
        Require(std::uint64_t(width) * height <= kMaxCanvasPixels);
    } else {
        Require(width <= call::CallMediaDecoder::kMaxCameraWidth && height <= call::CallMediaDecoder::kMaxCameraHeight);
    }
    return 0;
}
