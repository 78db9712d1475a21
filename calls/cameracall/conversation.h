#pragma once

// One camera call: the peer as participant 1 of its own call model, the decoder of the peer's camera and the send
// loops of the local camera and microphone. The main queue creates, starts and finishes it; the receive thread
// reaches it through its endpoint; the loops and the decoder hold it directly and leave through `stopping`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/cameracall/call_card.h"
#include "calls/cameracall/endpoint.h"
#include "calls/state/call_state.h"
#include "calls/video/call_decode_worker.h"
#include "platform/mutex.h"

namespace vorlyn::camera {
struct EncodedCameraFrame;
}

namespace vorlyn::remotecamera {

struct Consent {
    std::uint64_t session = 0;
    ConsentState state = ConsentState::Calling;
    bool withCamera = false;  // the local camera starts on
};

class Conversation final : public ConversationLink {
public:
    static constexpr std::uint16_t kPeer = 1;
    static constexpr std::uint32_t kCameraBitrateKbps = 600;
    static constexpr std::uint64_t kCameraSilenceMs = 4001;
    static constexpr std::uint64_t kLogEvery = 150;

    // Throws std::system_error when the decoder gets no thread.
    Conversation(std::shared_ptr<Endpoint> endpoint, Consent consent);
    ~Conversation() override;  // tears down what Finish did not
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // The camera starts as the consent says; the call is active when already accepted; the send loops start.
    // Throws std::system_error when a loop gets no thread (Teardown then joins the one that started).
    void Start();
    // The local camera and microphone state to the peer, while active.
    void SendState();
    // One control record of this conversation.
    void Send(Kind kind, std::uint32_t flags = 0);
    // The camera capture stopped or never started: camera off and failed, `reason` kept for the card, the peer told.
    void CameraUnavailable(const std::string& reason);
    // The reason of the last CameraUnavailable.
    std::string CameraProblem() const;
    void MicrophoneUnavailable();
    // The peer's camera went off: its decoder stream and its last picture go.
    void ForgetPeerPicture();
    // Leaves the loops, joins them, stops the decoder and forgets the peer's voice; once.
    void Teardown();

    std::uint64_t Session() const override { return consent.session; }
    bool TakesMedia() const override { return active.load() && !stopping.load(); }
    bool PeerMicOn() const override { return peerMicOn.load(); }
    bool PeerCameraOn() const override { return peerCameraOn.load(); }
    void PlayVoice(std::uint32_t sequence, const std::vector<std::uint8_t>& packet) override;
    void DecodeFrame(const Header& header, std::vector<std::uint8_t> frame) override;

    const std::shared_ptr<Endpoint> endpoint;
    Consent consent;  // main queue
    std::atomic<bool> stopping{false};
    std::atomic<bool> active{false};
    std::atomic<bool> cameraOn{false};
    std::atomic<bool> micOn{false};
    std::atomic<bool> cameraFailed{false};
    std::atomic<bool> micFailed{false};
    std::atomic<bool> peerCameraOn{false};
    std::atomic<bool> peerMicOn{false};
    bool voiceMuted = false;  // main queue
    const std::uint64_t createdMs;
    const std::uint64_t voiceKey;
    call::CallState call;

private:
    void CameraLoop();
    void VoiceLoop();
    // Cuts the frame into fragments, checking before each that the camera may still send.
    void SendCameraFrame(const camera::EncodedCameraFrame& frame);
    bool SendsCamera() const { return active.load() && cameraOn.load() && !stopping.load(); }
    void OnFrameDecoded();

    std::atomic<std::uint64_t> decodedFrames_{0};
    mutable Mutex problemMutex_;
    std::string cameraProblem_ VORLYN_GUARDED_BY(problemMutex_);
    call::CallDecodeWorker decoder_;
    std::thread cameraThread_;
    std::thread voiceThread_;
};

}  // namespace vorlyn::remotecamera
