// libFuzzer target: a stream of camera-call records as a connection's reader hands them to an endpoint. Each record
// is one byte of clock advance (milliseconds times 8), the 40-byte header, then its payload; a header that is not
// valid ends the stream, as it ends the connection. The endpoint's conversation is a stand-in that takes media when
// the record's session is its own. Holds: every accepted header obeys the record's rules, a completed frame has its
// announced size, a control event reaches the main queue only for a valid control record, at most 64 events wait,
// and at most 20 control records are taken within a second.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "calls/camera/camera_call_clock.h"
#include "calls/camera/camera_call_record.h"
#include "calls/camera/frame_assembly.h"
#include "calls/cameracall/camera_call.h"
#include "calls/cameracall/endpoint.h"
#include "platform/main_queue.h"

namespace vorlyn::remotecamera {

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

std::uint64_t nowMs = 1'000'000;
std::uint64_t handledEvents = 0;

class StandIn final : public ConversationLink {
public:
    StandIn(std::uint64_t session, bool camera, bool microphone)
        : session_(session), camera_(camera), microphone_(microphone) {}
    std::uint64_t Session() const override { return session_; }
    bool TakesMedia() const override { return true; }
    bool PeerMicOn() const override { return microphone_; }
    bool PeerCameraOn() const override { return camera_; }
    void PlayVoice(std::uint32_t, const std::vector<std::uint8_t>& packet) override {
        Require(!packet.empty() && packet.size() <= kMaxVoiceBytes);
    }
    void DecodeFrame(const Header& header, std::vector<std::uint8_t> frame) override {
        Require(header.Is(Kind::VideoFragment) && frame.size() == header.frameSize);
    }

private:
    const std::uint64_t session_;
    const bool camera_;
    const bool microphone_;
};

bool IsControl(const Header& header) {
    return header.kind >= static_cast<std::uint16_t>(Kind::Invite) &&
           header.kind <= static_cast<std::uint16_t>(Kind::Unavailable);
}

}  // namespace

void HandleEvent(const Event& event) {
    Require(event.endpoint != nullptr);
    if (event.close) return;
    Require(Valid(event.header) && IsControl(event.header));
    ++handledEvents;
}

}  // namespace vorlyn::remotecamera

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::remotecamera;
    static const bool clockSet = (SetClock([] { return nowMs; }), true);
    (void)clockSet;
    std::span<const std::uint8_t> bytes(data, size);
    if (bytes.empty()) return 0;
    const std::uint8_t media = bytes.front();
    bytes = bytes.subspan(1);

    const std::shared_ptr<Endpoint> endpoint =
        Open([](const std::uint8_t*, std::size_t) { return true; }, false, L"Fuzz", 1);
    if (!endpoint) return 0;
    std::shared_ptr<StandIn> conversation;
    FrameAssembly assembly;
    std::vector<std::uint8_t> frame;
    handledEvents = 0;
    std::uint64_t controls = 0;
    const std::uint64_t startMs = nowMs;

    while (bytes.size() > kHeaderBytes) {
        nowMs += std::uint64_t{bytes.front()} * 8;
        const Header header = DecodeHeader(bytes.subspan(1).first<kHeaderBytes>());
        bytes = bytes.subspan(1 + kHeaderBytes);
        if (!Valid(header) || header.payloadLength > bytes.size()) break;
        Require(header.session != 0 && header.payloadLength <= kMaxPayloadBytes);
        std::vector<std::uint8_t> payload(bytes.begin(), bytes.begin() + header.payloadLength);
        bytes = bytes.subspan(header.payloadLength);

        if (!conversation) {
            conversation = std::make_shared<StandIn>(header.session, (media & 1) != 0, (media & 2) != 0);
            const vorlyn::MutexLock lock(endpoint->lock);
            endpoint->conversation = conversation;
        }
        if (header.Is(Kind::VideoFragment)) {
            bool dropped = false;
            if (assembly.Push(header, payload.data(), frame, &dropped)) Require(frame.size() == header.frameSize);
            Require(assembly.GatheredBytes() < kMaxFrameBytes);
        }
        if (IsControl(header)) ++controls;
        Receive(endpoint, header, std::move(payload));
    }
    vorlyn::platform::MainQueue::Instance().RunPending();
    Require(handledEvents <= controls && handledEvents <= 64);
    if (nowMs - startMs < 1000) Require(handledEvents <= 20);
    Close(endpoint);
    vorlyn::platform::MainQueue::Instance().RunPending();
    return 0;
}
