/*
 * Serialises one encoded camera frame as a header followed directly by its VP8 bytes, with the
 * header's payload length taken from the byte count.
 */
#include "host/session/camera/camera_record.h"

#include "calls/wire/media_records.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::camera {

void BuildCameraRecord(const EncodedCameraFrame& frame, std::vector<std::uint8_t>& record) {
    const MediaHeaderBytes header = EncodeCameraHeader({.tag = stream::kTagCameraFrame,
                                                        .frameNumber = frame.sequence,
                                                        .captureTimeUs = frame.captureTimeUs,
                                                        .payloadLength = static_cast<std::uint32_t>(frame.bytes.size()),
                                                        .width = frame.width,
                                                        .height = frame.height,
                                                        .sender = 0,
                                                        .reserved = 0});
    // Replaces the previous record but keeps the buffer's capacity, so repeated calls rarely
    // allocate. A 1,000-byte frame gives header.size() + 1,000 bytes.
    record.assign(header.begin(), header.end());
    record.insert(record.end(), frame.bytes.begin(), frame.bytes.end());
}

}  // namespace vorlyn::camera
