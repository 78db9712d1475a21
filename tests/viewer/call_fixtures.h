#pragma once

// Call records as a host sends them to a viewer: rosters, and camera or shared-screen frames with real VP8 bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calls/wire/call_roster.h"
#include "calls/wire/media_records.h"
#include "host/capture/codec/vp8_video_encoder.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::test {

inline std::vector<std::uint8_t> RosterRecord(std::uint16_t recipient, std::uint32_t flags,
                                              const std::vector<CallRosterEntry>& entries) {
    auto record = EncodeRoster(recipient, flags, entries);
    EXPECT_TRUE(record.has_value());
    return record.value_or(std::vector<std::uint8_t>{});
}

// The keyframe of a grey picture, padded with zero bytes to `length` when that is longer (the decoder reads past
// them). Empty when this machine has no encoder.
inline std::vector<std::uint8_t> Vp8Keyframe(int width, int height, std::size_t length = 0) {
    codec::Vp8VideoEncoder encoder;
    if (!encoder.Initialize({.width = static_cast<std::uint32_t>(width),
                             .height = static_cast<std::uint32_t>(height),
                             .bitrateKbps = 500,
                             .fps = 30,
                             .threads = 1})) {
        return {};
    }
    const std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height * 4, 0x80);
    const auto frame = encoder.EncodeRgba(grey.data(), width * 4, true);
    if (!frame || frame->size == 0 || !frame->keyframe) return {};
    std::vector<std::uint8_t> bytes(frame->data, frame->data + frame->size);
    if (bytes.size() < length) bytes.resize(length, 0);
    return bytes;
}

// Bytes that claim to be an inter frame: a decoder that has seen no keyframe refuses them.
inline std::vector<std::uint8_t> Vp8Garbage() { return std::vector<std::uint8_t>(32, 0x01); }

inline std::vector<std::uint8_t> PictureRecord(std::uint32_t tag, std::uint16_t sender, std::uint16_t width,
                                               std::uint16_t height, const std::vector<std::uint8_t>& vp8) {
    auto record = EncodeCameraRecord({.tag = tag, .width = width, .height = height, .sender = sender}, vp8);
    EXPECT_TRUE(record.has_value());
    return record.value_or(std::vector<std::uint8_t>{});
}

}  // namespace vorlyn::test
