#pragma once

// The "AUDO" record: the computer's sound as the host sends it to a viewer. Its 28-byte header,
// little-endian, is followed by one Opus packet:
//
//   0  tag "AUDO"
//   4  u32 frame sequence
//   8  u64 capture time, microseconds of the host's steady clock
//  16  u32 payload length, 1 to 8192
//  20  u32 sample rate (48000)
//  24  u8  channels (2)
//  25  u8  frame duration in milliseconds (20)
//  26  u16 0

#include <cstdint>
#include <vector>

#include "host/session/media/encoded_audio_frame.h"

namespace vorlyn::hostaudio {

// Header and payload in one buffer, written whole.
std::vector<std::uint8_t> EncodeAudioRecord(const EncodedAudioFrame& frame);

}  // namespace vorlyn::hostaudio
