/*
 * Serialises one encoded frame into a single contiguous buffer, header first and payload last, so
 * that the caller can send it with one call.
 */
#include "host/session/media/audio_record.h"

#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::hostaudio {

std::vector<std::uint8_t> EncodeAudioRecord(const EncodedAudioFrame& frame) {
    std::vector<std::uint8_t> record;
    record.reserve(stream::kMediaHeaderBytes + frame.payload.size());
    // The call order is the wire layout: 4 + 4 + 8 + 4 + 4 + 1 + 1 + 2 = 28 bytes before the
    // payload.
    ByteWriter(record)
        .U32(stream::kTagAudio)
        .U32(frame.sequence)
        .U64(frame.captureTimeUs)
        .U32(static_cast<std::uint32_t>(frame.payload.size()))
        .U32(frame.sampleRate)
        .U8(frame.channels)
        .U8(frame.frameMs)
        .U16(0)
        .Bytes(frame.payload);
    return record;
}

}  // namespace vorlyn::hostaudio
