#pragma once

#include <cstdint>
#include <vector>

#include "host/session/media/encoded_audio_frame.h"

namespace vorlyn::hostaudio {

// The microphone record of one encoded frame as this machine sends it (sender 0), written into
// `record`, a buffer kept from frame to frame.
void BuildMicrophoneRecord(const EncodedAudioFrame& frame, std::vector<std::uint8_t>& record);

}  // namespace vorlyn::hostaudio
