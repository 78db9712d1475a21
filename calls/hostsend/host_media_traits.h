#pragma once

// What the host's camera and microphone senders send: which device flag lets them run, which
// frames go out, and the record each frame becomes.

#include <cstdint>
#include <vector>

#include "calls/registry/media_gate.h"
#include "host/session/camera/camera_broadcaster.h"
#include "host/session/media/encoded_audio_frame.h"
#include "host/session/stream/record_sizes.h"

namespace vorlyn::hostcall {

struct CameraPushTraits {
    using Frame = camera::EncodedCameraFrame;
    static constexpr std::size_t kMaxBytes = stream::kMaxCallCameraFrameBytes;
    static constexpr const char* kStartedLine = "[CALL] Camera capture started (self-view live).";

    static bool DeviceOn(const media::MediaGate& gate) { return gate.cameraOn.load(); }
    static bool Sendable(const Frame& frame) { return !frame.bytes.empty() && frame.bytes.size() <= kMaxBytes; }
    static void BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record);
    // Logs the first frame and every 300th.
    static void Sent(std::uint64_t count, const Frame& frame);
};

struct MicPushTraits {
    using Frame = hostaudio::EncodedAudioFrame;
    static constexpr std::size_t kMinBytes = 3;
    static constexpr std::size_t kMaxBytes = stream::kMaxAudioBytes;
    static constexpr const char* kStartedLine = "[CALL] Microphone capture started.";

    static bool DeviceOn(const media::MediaGate& gate) { return gate.microphoneOn.load(); }
    static bool Sendable(const Frame& frame) {
        return frame.payload.size() >= kMinBytes && frame.payload.size() <= kMaxBytes;
    }
    static void BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record);
    static void Sent(std::uint64_t, const Frame&) {}
};

}  // namespace vorlyn::hostcall
