/*
 * Carries a connection's camera records both ways. Queue encodes outgoing records into the outbox
 * by media class. Receive handles voice and video at once on the receive thread under the
 * endpoint's lock, and posts control records to the main queue, where the call's decisions are
 * taken. Once `closed` is set, both turn records away.
 */
#include "calls/cameracall/endpoint.h"

#include <algorithm>

#include "calls/cameracall/camera_call.h"
#include "calls/camera/camera_call_clock.h"
#include "host/session/camera/camera_broadcaster.h"

namespace vorlyn::remotecamera {

namespace {

hostcall::MediaClass ClassOf(const Header& header) {
    if (header.Is(Kind::VideoFragment)) return hostcall::MediaClass::kShare;
    if (header.Is(Kind::Voice)) return hostcall::MediaClass::kAudio;
    return hostcall::MediaClass::kControl;
}

// Video and voice of the conversation on this endpoint, under its lock.
void ReceiveMedia(Endpoint& endpoint, const Header& header, const std::vector<std::uint8_t>& payload)
    VORLYN_REQUIRES(endpoint.lock) {
    const std::shared_ptr<ConversationLink> conversation = endpoint.conversation.lock();
    if (!conversation || !conversation->TakesMedia() || conversation->Session() != header.session) return;
    if (header.Is(Kind::Voice)) {
        if (conversation->PeerMicOn()) conversation->PlayVoice(header.sequence, payload);
        return;
    }
    if (!conversation->PeerCameraOn()) return;
    std::vector<std::uint8_t> frame;
    bool dropped = false;
    const bool complete = endpoint.assembly.Push(header, payload.data(), frame, &dropped);
    if (dropped) endpoint.needKeyframe = true;
    const bool keyframe = header.flags == kKeyframeFlag;
    // A gap means a reference frame is lost: after frame 7, a complete frame 9 that is no keyframe
    // fails 9 == 8 and is not decoded. If keyframe 10 then completes, it is decoded whatever came
    // before, and 11 follows normally.
    if (complete && !keyframe && header.sequence != endpoint.lastFrame + 1) endpoint.needKeyframe = true;
    if (endpoint.needKeyframe && !keyframe) {
        const std::uint64_t now = NowMs();
        // Many fragments may arrive while a keyframe is awaited; the gap keeps them from causing a
        // request apiece.
        if (now - endpoint.lastKeyframeRequestMs >= Endpoint::kKeyframeRequestGapMs) {
            endpoint.lastKeyframeRequestMs = now;
            endpoint.Queue(ControlHeader(Kind::KeyframeRequest, header.session), nullptr);
        }
        return;
    }
    if (!complete) return;
    // Cleared on a complete keyframe, not on its first fragment, so one that loses a piece leaves
    // the need standing.
    endpoint.needKeyframe = false;
    endpoint.lastFrame = header.sequence;
    conversation->DecodeFrame(header, std::move(frame));
}

// Counts one control record in the endpoint's window; false when the window already took its share.
bool TakeControl(Endpoint& endpoint) VORLYN_REQUIRES(endpoint.lock) {
    const std::uint64_t now = NowMs();
    // A window starts with the first record after the previous one has run out. Refused records
    // are counted too but do not lengthen it.
    if (now - endpoint.controlWindowMs >= Endpoint::kControlWindowMs) {
        endpoint.controlWindowMs = now;
        endpoint.controlCount = 1;
    } else {
        ++endpoint.controlCount;
    }
    return endpoint.controlCount <= Endpoint::kMaxControlsPerWindow;
}

}  // namespace

Endpoint::Endpoint(hostcall::Outbox::SendFunction send, bool host, std::wstring peer, std::uint64_t connection)
    : isHost(host), connectionId(connection), peerName(std::move(peer)), outbox(std::move(send)) {}

void Endpoint::Queue(Header header, const std::uint8_t* payload) {
    if (closed.load() || !Valid(header) || (header.payloadLength != 0 && payload == nullptr)) return;
    const hostcall::MediaClass cls = ClassOf(header);
    // The test looks at bytes already waiting, so a queue exactly at the limit still takes one
    // more record; beyond it control records are dropped silently.
    if (cls == hostcall::MediaClass::kControl &&
        outbox.QueuedBytes(hostcall::MediaClass::kControl) > kMaxQueuedControlBytes) {
        return;
    }
    auto record = std::make_shared<std::vector<std::uint8_t>>(kHeaderBytes + header.payloadLength);
    EncodeHeader(header, std::span(*record).first<kHeaderBytes>());
    if (header.payloadLength != 0) std::copy_n(payload, header.payloadLength, record->begin() + kHeaderBytes);
    const bool keyframe = (header.flags & kKeyframeFlag) != 0;
    if (outbox.Push(cls, 1, std::move(record), keyframe) && header.Is(Kind::VideoFragment)) {
        camera::CameraBroadcaster::Instance().RequestKeyframe();
    }
}

std::shared_ptr<Endpoint> Open(hostcall::Outbox::SendFunction send, bool isHost, std::wstring peerName,
                               std::uint64_t connectionId) {
    try {
        return std::make_shared<Endpoint>(std::move(send), isHost, std::move(peerName), connectionId);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

void Close(const std::shared_ptr<Endpoint>& endpoint) {
    if (!endpoint || endpoint->closed.exchange(true)) return;
    // Posted before the outbox is stopped, so the call's end does not wait for that. The event's
    // pointer keeps the endpoint alive until it is handled.
    Post(Event{.endpoint = endpoint, .close = true});
    endpoint->outbox.Stop();
}

void Receive(const std::shared_ptr<Endpoint>& endpoint, const Header& header, std::vector<std::uint8_t> payload) {
    // The size must match because the assembly gets a bare pointer and has just the header to tell
    // it the length.
    if (!endpoint || endpoint->closed.load() || !Valid(header) || payload.size() != header.payloadLength) return;
    bool post = false;
    {
        const MutexLock lock(endpoint->lock);
        if (header.Is(Kind::VideoFragment) || header.Is(Kind::Voice)) {
            ReceiveMedia(*endpoint, header, payload);
            return;
        }
        post = TakeControl(*endpoint);
    }
    // Posted after the lock is released, and without the payload: control records act through
    // their header alone.
    if (post) Post(Event{.endpoint = endpoint, .header = header});
}

}  // namespace vorlyn::remotecamera
