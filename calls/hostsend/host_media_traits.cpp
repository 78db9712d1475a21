#include "calls/hostsend/host_media_traits.h"

#include "calls/wire/media_records.h"
#include "foundation/logger.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::hostcall {

namespace {

// The header, then the payload, into a buffer kept from frame to frame.
void Assemble(const MediaHeaderBytes& header, const std::vector<std::uint8_t>& payload,
              std::vector<std::uint8_t>& record) {
    record.clear();
    record.insert(record.end(), header.begin(), header.end());
    record.insert(record.end(), payload.begin(), payload.end());
}

}  // namespace

void CameraPushTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    const CameraHeader header{.tag = stream::kTagCameraFrame,
                              .frameNumber = frame.sequence,
                              .captureTimeUs = frame.captureTimeUs,
                              .payloadLength = static_cast<std::uint32_t>(frame.bytes.size()),
                              .width = frame.width,
                              .height = frame.height,
                              .sender = 0,
                              .reserved = 0};
    Assemble(EncodeCameraHeader(header), frame.bytes, record);
}

void CameraPushTraits::Sent(std::uint64_t count, const Frame& frame) {
    if (count != 1 && count % 300 != 0) return;
    common::Logger::GetCoreLogger()->info("[CALL] Sent {} camera frame(s) to the call ({}x{}, {} bytes last).", count,
                                          frame.width, frame.height, frame.bytes.size());
}

void MicPushTraits::BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record) {
    const AudioPacketHeader header{.sequence = frame.sequence,
                                   .captureTimeUs = frame.captureTimeUs,
                                   .payloadLength = static_cast<std::uint32_t>(frame.payload.size()),
                                   .sampleRate = frame.sampleRate,
                                   .channels = frame.channels,
                                   .frameMs = frame.frameMs,
                                   .sender = 0};
    Assemble(EncodeAudioPacketHeader(header), frame.payload, record);
}

}  // namespace vorlyn::hostcall
