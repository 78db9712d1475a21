#pragma once

// The session's camera and microphone uplinks: while the session takes part in a call or meeting that
// accepts this user's media, every frame of the local camera or microphone goes to the host as one
// record. Both threads are detached; each ends within one sleep or frame wait after the application or
// the session stops running (a send under way still finishes).
//
// The loop runs over any broadcaster with Subscribe() -> id (0: no device could be opened),
// Unsubscribe(id) and WaitForFrame(id, frame, timeoutMs) -> bool, so tests can pass their own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "calls/registry/media_gate.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/session/camera/camera_broadcaster.h"
#include "host/session/media/encoded_audio_frame.h"
#include "host/session/stream/record_sizes.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

struct UplinkTiming {
    std::chrono::milliseconds idlePoll{200};         // between checks while not eligible
    std::chrono::milliseconds subscribeRetry{1000};  // after a device that could not be opened
    std::uint32_t frameWaitMs = 200;
};

// Whether the session may carry this user's media now: it is not a remote-access session opened from
// a call, it joins the conversation when this machine hosts a meeting or carries another conversation,
// no camera call runs, and the host accepts call media. The device flag and, for the camera, the host's
// permission come on top (the traits' Eligible).
bool SessionTakesCallMedia(const ViewerSession& session, const media::MediaGate& gate);

struct CameraUplinkTraits {
    using Frame = camera::EncodedCameraFrame;
    static constexpr std::size_t kMinBytes = 1;
    static constexpr std::size_t kMaxBytes = stream::kMaxCallCameraFrameBytes;
    static constexpr const char* kStartedLine = "[CALL] Camera uplink started.";
    static constexpr const char* kStoppedLine = "[CALL] Camera uplink stopped.";
    static constexpr const char* kNoDeviceLine =
        "[CALL] Camera is on but no device could be opened - pick one in Settings > Devices.";

    static bool Eligible(const ViewerSession& session, const media::MediaGate& gate);
    static const std::vector<std::uint8_t>& Payload(const Frame& frame) { return frame.bytes; }
    // A fresh subscriber starts at a keyframe.
    template <typename Source>
    static void Subscribed(Source& source) {
        source.RequestKeyframe();
    }
    static void BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record);
};

struct MicrophoneUplinkTraits {
    using Frame = hostaudio::EncodedAudioFrame;
    static constexpr std::size_t kMinBytes = 3;
    static constexpr std::size_t kMaxBytes = stream::kMaxAudioBytes;
    static constexpr const char* kStartedLine = "[MIC] Microphone uplink started.";
    static constexpr const char* kStoppedLine = "[MIC] Microphone turned off - capture device released.";
    static constexpr const char* kNoDeviceLine =
        "[MIC] Microphone is on but no capture device could be opened - check that PulseAudio "
        "runs and the input is not muted.";

    static bool Eligible(const ViewerSession& session, const media::MediaGate& gate);
    static const std::vector<std::uint8_t>& Payload(const Frame& frame) { return frame.payload; }
    template <typename Source>
    static void Subscribed(Source&) {}
    static void BuildRecord(const Frame& frame, std::vector<std::uint8_t>& record);
};

template <typename Traits, typename Source>
void RunMediaUplink(const std::shared_ptr<ViewerSession>& session, Source& source, const media::MediaGate& gate,
                    UplinkTiming timing = {}) {
    const auto& log = common::Logger::GetCoreLogger();
    std::uint64_t subscription = 0;
    bool warned = false;  // one warning per streak of failed subscriptions
    typename Traits::Frame frame;
    std::vector<std::uint8_t> record;  // kept from frame to frame
    while (g_appRunning.load() && session->running.load()) {
        if (!Traits::Eligible(*session, gate)) {
            if (subscription != 0) {
                source.Unsubscribe(subscription);
                subscription = 0;
                log->info(Traits::kStoppedLine);
            }
            std::this_thread::sleep_for(timing.idlePoll);
            continue;
        }
        if (subscription == 0) {
            subscription = source.Subscribe();
            if (subscription == 0) {
                if (!warned) log->warn(Traits::kNoDeviceLine);
                warned = true;
                std::this_thread::sleep_for(timing.subscribeRetry);
                continue;
            }
            warned = false;
            Traits::Subscribed(source);
            log->info(Traits::kStartedLine);
        }
        if (!source.WaitForFrame(subscription, frame, timing.frameWaitMs)) continue;
        const std::size_t size = Traits::Payload(frame).size();
        if (gate.cameraCallActive.load() || size < Traits::kMinBytes || size > Traits::kMaxBytes) continue;
        Traits::BuildRecord(frame, record);
        session->SendBytes(record.data(), record.size());  // refused quietly while the session closes
    }
    if (subscription != 0) source.Unsubscribe(subscription);
}

// The thread bodies RunSession starts, over this machine's camera and microphone.
void RunCameraUplink(const std::shared_ptr<ViewerSession>& session);
void RunMicrophoneUplink(const std::shared_ptr<ViewerSession>& session);

}  // namespace vorlyn
