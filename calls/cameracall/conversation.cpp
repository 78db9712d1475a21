/*
 * Holds the working parts of one call: it starts the two send loops, reports local device state to
 * the peer, and passes the peer's voice to the player and its frames to the decoder. Control
 * records leave through the endpoint's queue, stamped with the call's session. The atomic flags
 * are shared with the loops and the receive thread, and the local device flags are mirrored in the
 * media gate. Start comes after construction, and Teardown ends the object's work for good.
 */
#include "calls/cameracall/conversation.h"

#include <algorithm>
#include <chrono>

#include "calls/camera/camera_call_clock.h"
#include "calls/camera/camera_call_voice.h"
#include "calls/registry/media_gate.h"
#include "calls/vieweraudio/viewer_audio_player.h"
#include "calls/wire/media_records.h"
#include "foundation/logger.h"
#include "host/session/camera/camera_broadcaster.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::remotecamera {

namespace {

// Marks the player's key for a call: session 5 becomes 0x8000000000000005, apart from keys that
// leave the top bit clear.
constexpr std::uint64_t kVoiceKeyBit = std::uint64_t{1} << 63;
constexpr std::uint32_t kVoiceRate = 48000;
constexpr std::uint8_t kVoiceChannels = 1;
constexpr std::uint8_t kVoiceFrameMs = 20;

const std::shared_ptr<spdlog::logger>& ConversationLog() { return common::Logger::GetCoreLogger(); }

// The mean over every eighth pixel of every eighth row of (largest - smallest of blue, green and red).
std::uint64_t MeanColourSpread(int width, int height, const std::uint8_t* pixels) {
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            const std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                              static_cast<std::size_t>(x)) * 4;
            // A pixel of 10, 40 and 200 adds 190 and a grey one adds 0. Sampled alone, these two
            // give a mean of 95; a picture near 0 is almost colourless.
            sum += static_cast<std::uint64_t>(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

}  // namespace

// The decoder's callbacks use `call` and `active`, so both must stay declared before `decoder_`:
// members are built in that order and destroyed in reverse.
Conversation::Conversation(std::shared_ptr<Endpoint> connection, Consent given)
    : endpoint(std::move(connection)),
      consent(given),
      createdMs(NowMs()),
      voiceKey(given.session | kVoiceKeyBit),
      decoder_([this] { return &call; }, [this] { OnFrameDecoded(); },
               [this](std::uint16_t, bool) {
                   if (active.load()) Send(Kind::KeyframeRequest);
               }) {
    call.UpsertParticipant(kPeer, endpoint->peerName, false);
    call.SetDeviceState(kPeer, false, true);
}

Conversation::~Conversation() { Teardown(); }

// The flags are set before the threads start, because SendsCamera depends on them.
void Conversation::Start() {
    cameraOn.store(consent.withCamera);
    active.store(consent.state == ConsentState::Accepted);
    media::MediaGate::Instance().cameraOn.store(cameraOn.load());
    cameraThread_ = std::thread([this] { CameraLoop(); });
    voiceThread_ = std::thread([this] { VoiceLoop(); });
}

void Conversation::Send(Kind kind, std::uint32_t flags) { endpoint->Queue(ControlHeader(kind, consent.session, flags), nullptr); }

void Conversation::SendState() {
    if (!active.load()) return;
    Send(Kind::MediaState, (cameraOn.load() ? kCameraOnFlag : 0) | (micOn.load() ? kMicrophoneOnFlag : 0));
}

void Conversation::CameraUnavailable(const std::string& reason) {
    {
        // The reason is stored before cameraFailed goes up, as CurrentCall reads the flag first
        // and the reason after it. SendState comes last so that it reports the camera as off.
        const MutexLock lock(problemMutex_);
        cameraProblem_ = reason;
    }
    ConversationLog()->warn("[CAMERA] Camera not available: {}", reason);
    cameraOn.store(false);
    media::MediaGate::Instance().cameraOn.store(false);
    cameraFailed.store(true);
    SendState();
}

std::string Conversation::CameraProblem() const {
    const MutexLock lock(problemMutex_);
    return cameraProblem_;
}

void Conversation::MicrophoneUnavailable() {
    micOn.store(false);
    media::MediaGate::Instance().microphoneOn.store(false);
    micFailed.store(true);
    SendState();
}

void Conversation::ForgetPeerPicture() {
    // The decoder forgets its stream first; with the order reversed it could put a picture back
    // after the clearing.
    decoder_.Forget(kPeer);
    call.ClearFrame(kPeer);
}

void Conversation::Teardown() {
    // Finish and the destructor both come here, and the exchange lets one of them through.
    // `stopping` is up before the joins, since the loops leave by it. A loop must not call this
    // itself, as it would join its own thread. The joinable tests cover a Start that failed
    // halfway.
    if (stopping.exchange(true)) return;
    micOn.store(false);
    cameraOn.store(false);
    active.store(false);
    media::MediaGate& gate = media::MediaGate::Instance();
    gate.cameraOn.store(false);
    gate.microphoneOn.store(false);
    if (cameraThread_.joinable()) cameraThread_.join();
    if (voiceThread_.joinable()) voiceThread_.join();
    decoder_.Stop();
    vieweraudio::Player::MicInstance().ForgetConversation(voiceKey);
}

void Conversation::PlayVoice(std::uint32_t sequence, const std::vector<std::uint8_t>& packet) {
    NoteVoicePlayed();
    vieweraudio::Player::MicInstance().SubmitOpus(voiceKey, kPeer,
                                                  vieweraudio::OpusPacket{.bytes = packet.data(),
                                                                          .length = packet.size(),
                                                                          .sequence = sequence,
                                                                          .sampleRate = kVoiceRate,
                                                                          .channels = kVoiceChannels,
                                                                          .frameMs = kVoiceFrameMs});
}

void Conversation::DecodeFrame(const Header& header, std::vector<std::uint8_t> frame) {
    // Built before `frame` is moved away, because the payload length is read from it.
    const CameraHeader camera{.tag = stream::kTagCameraFrame,
                                    .frameNumber = header.sequence,
                                    .captureTimeUs = 0,
                                    .payloadLength = static_cast<std::uint32_t>(frame.size()),
                                    .width = header.width,
                                    .height = header.height,
                                    .sender = kPeer};
    decoder_.Push(camera, std::move(frame), false);
}

void Conversation::OnFrameDecoded() {
    const std::uint64_t count = decodedFrames_.fetch_add(1) + 1;
    // Logs frames 1, 151, 301 and so on: for 151, (151 - 1) % 150 is 0.
    if ((count - 1) % kLogEvery != 0) return;
    call.WithFrame(kPeer, [count](int width, int height, const std::uint8_t* pixels) {
        ConversationLog()->info("[CAMERA-RX] Decoded frame {} ({}x{}, mean RGB spread={}).", count, width, height,
                                pixels == nullptr ? 0 : MeanColourSpread(width, height, pixels));
    });
}

}  // namespace vorlyn::remotecamera
