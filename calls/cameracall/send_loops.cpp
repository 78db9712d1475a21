// The camera call's two send loops: the local camera's encoded frames cut into fragments, and the local
// microphone's Opus packets, one record each.

#include <algorithm>
#include <chrono>
#include <thread>

#include "calls/camera/camera_call_clock.h"
#include "calls/cameracall/conversation.h"
#include "calls/media/media_devices.h"
#include "foundation/logger.h"
#include "host/session/camera/camera_broadcaster.h"
#include "host/session/media/mic_broadcaster.h"

namespace vorlyn::remotecamera {

namespace {

constexpr auto kCameraOffStep = std::chrono::milliseconds(30);
constexpr auto kVoiceIdleStep = std::chrono::milliseconds(20);
// With no frame coming, this also bounds how long a loop takes to notice that it must stop or
// switch off.
constexpr std::uint32_t kWaitMs = 100;

const std::shared_ptr<spdlog::logger>& SendLoopsLog() { return common::Logger::GetCoreLogger(); }

// The saved microphone when it is connected, else the first one; empty when there is none.
std::string ChosenMicrophone() {
    const std::vector<media::DeviceInfo> microphones = media::EnumerateAudioDevices();
    if (microphones.empty()) return {};
    const std::string saved = media::LoadSavedDevices().micId;
    const bool present = std::ranges::any_of(microphones, [&](const media::DeviceInfo& d) { return d.id == saved; });
    return present && !saved.empty() ? saved : microphones.front().id;
}

}  // namespace

// Keeps a broadcaster subscription only while the camera is on; an id of 0 means there is none.
// Frames are taken from the broadcaster even while SendsCamera is false, but are then thrown away.
void Conversation::CameraLoop() {
    camera::CameraBroadcaster& broadcaster = camera::CameraBroadcaster::Instance();
    std::uint64_t subscription = 0;
    std::uint64_t lastFrameMs = 0;
    std::uint64_t queued = 0;
    camera::EncodedCameraFrame frame;
    while (!stopping.load()) {
        if (!cameraOn.load()) {
            // The exchange sets the id to 0, so the release after the loop cannot give back the
            // same subscription twice, and switching on again subscribes afresh.
            if (subscription != 0) broadcaster.Unsubscribe(std::exchange(subscription, 0));
            while (!stopping.load() && !cameraOn.load()) std::this_thread::sleep_for(kCameraOffStep);
            continue;
        }
        if (subscription == 0) {
            // Looked up separately so that a failed subscription can be told apart: no camera at
            // all, or a camera that the broadcaster does not hand out.
            const bool connected = !media::EnumerateVideoDevices().empty();
            if (connected) {
                broadcaster.SetTargetBitrate(kCameraBitrateKbps);
                subscription = broadcaster.Subscribe();
            }
            if (subscription == 0) {
                CameraUnavailable(connected ? "it is switched off for calls" : "no camera is connected");
                continue;
            }
            // An endpoint starts with needKeyframe set, so a stream joined midway has to begin
            // with a keyframe.
            broadcaster.RequestKeyframe();
            // Silence counts from the subscription, which gives a slow camera the whole
            // kCameraSilenceMs to deliver its first frame.
            lastFrameMs = NowMs();
        }
        if (!broadcaster.WaitForFrame(subscription, frame, kWaitMs)) {
            const std::uint64_t silentMs = NowMs() - lastFrameMs;
            if (silentMs >= kCameraSilenceMs) {
                SendLoopsLog()->error(
                    "[CAMERA-TX] No encoded frame for {} ms; disabling camera ({} frames queued this call).", silentMs,
                    queued);
                CameraUnavailable("it sends no picture");
            }
            continue;
        }
        // Set before the frame is judged: a frame that is then dropped still proves the camera
        // works, so a call that is not sending yet does not report it as silent.
        lastFrameMs = NowMs();
        if (!SendsCamera() || frame.bytes.empty() || frame.bytes.size() > kMaxFrameBytes) continue;
        // The test sees the count before the increment and the message the count after it, so the
        // first frame is logged, as frame 1.
        if (queued++ % kLogEvery == 0) {
            SendLoopsLog()->info("[CAMERA-TX] Queuing frame {} ({}x{}, {} bytes, key={}).", queued, frame.width,
                                 frame.height, frame.bytes.size(), frame.keyframe);
        }
        SendCameraFrame(frame);
    }
    if (subscription != 0) broadcaster.Unsubscribe(subscription);
}

// Fills the header once and changes just the offset and the length for each fragment; the sequence
// and the frame size they share tie the fragments together.
void Conversation::SendCameraFrame(const camera::EncodedCameraFrame& frame) {
    const auto size = static_cast<std::uint32_t>(frame.bytes.size());
    Header fragment;
    fragment.kind = static_cast<std::uint16_t>(Kind::VideoFragment);
    fragment.session = consent.session;
    fragment.sequence = frame.sequence;
    fragment.frameSize = size;
    fragment.width = frame.width;
    fragment.height = frame.height;
    fragment.flags = frame.keyframe ? kKeyframeFlag : 0;
    // With a payload limit of 1000, a frame of 2500 bytes would go out as 1000, 1000 and 500 bytes
    // at offsets 0, 1000 and 2000.
    for (std::uint32_t offset = 0; offset < size; offset += kMaxPayloadBytes) {
        // Asked again for each fragment, so switching the camera off takes effect in the middle of
        // a frame; the rest of that frame is not queued.
        if (!SendsCamera()) return;
        fragment.offset = offset;
        fragment.payloadLength = std::min(size - offset, kMaxPayloadBytes);
        endpoint->Queue(fragment, frame.bytes.data() + offset);
    }
}

// Follows the camera loop's pattern, but a packet always fits one record and so needs no offset or
// frame size.
void Conversation::VoiceLoop() {
    hostaudio::MicBroadcaster& broadcaster = hostaudio::MicBroadcaster::Instance();
    std::uint64_t subscription = 0;
    hostaudio::EncodedAudioFrame packet;
    while (!stopping.load()) {
        if (!active.load() || !micOn.load()) {
            if (subscription != 0) broadcaster.Unsubscribe(std::exchange(subscription, 0));
            std::this_thread::sleep_for(kVoiceIdleStep);
            continue;
        }
        if (subscription == 0) {
            // Chosen anew for each subscription, so a microphone plugged in or saved while the
            // voice was off is picked up at the next start.
            const std::string microphone = ChosenMicrophone();
            if (!microphone.empty()) {
                broadcaster.SetEndpoint(microphone);
                subscription = broadcaster.Subscribe();
            }
            if (subscription == 0) {
                MicrophoneUnavailable();
                continue;
            }
        }
        if (!broadcaster.WaitForFrame(subscription, packet, kWaitMs)) {
            // A wait without a packet is no failure by itself; the microphone is given up only
            // when the capture itself is gone.
            if (!broadcaster.CaptureAvailable()) MicrophoneUnavailable();
            continue;
        }
        // A packet beyond the record's bound is dropped whole: a cut Opus packet is noise.
        if (!active.load() || !micOn.load() || stopping.load() || packet.payload.empty() ||
            packet.payload.size() > kMaxVoiceBytes) {
            continue;
        }
        Header voice;
        voice.kind = static_cast<std::uint16_t>(Kind::Voice);
        voice.session = consent.session;
        voice.payloadLength = static_cast<std::uint32_t>(packet.payload.size());
        voice.sequence = packet.sequence;
        endpoint->Queue(voice, packet.payload.data());
    }
    if (subscription != 0) broadcaster.Unsubscribe(subscription);
}

}  // namespace vorlyn::remotecamera
