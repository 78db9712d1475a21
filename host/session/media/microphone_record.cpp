/*
 * Builds a microphone packet from the shared media header encoder followed by the Opus payload,
 * reusing the caller's buffer.
 */
#include "host/session/media/microphone_record.h"

#include "calls/wire/media_records.h"

namespace vorlyn::hostaudio {

void BuildMicrophoneRecord(const EncodedAudioFrame& frame, std::vector<std::uint8_t>& record) {
    const MediaHeaderBytes header =
        EncodeAudioPacketHeader({.sequence = frame.sequence,
                                 .captureTimeUs = frame.captureTimeUs,
                                 .payloadLength = static_cast<std::uint32_t>(frame.payload.size()),
                                 .sampleRate = frame.sampleRate,
                                 .channels = frame.channels,
                                 .frameMs = frame.frameMs,
                                 .sender = 0});
    // assign replaces the previous frame's contents, so nothing of a longer earlier packet
    // remains, while the buffer's capacity is kept for reuse. The payload must be appended after
    // it.
    record.assign(header.begin(), header.end());
    record.insert(record.end(), frame.payload.begin(), frame.payload.end());
}

}  // namespace vorlyn::hostaudio
