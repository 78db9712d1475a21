#pragma once

// One connection's end of the camera call: its outbox, its link to the conversation that runs on it, and the
// receive state (frame assembly, keyframe wait, control-rate window) guarded by its lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls/camera/camera_call_record.h"
#include "calls/camera/frame_assembly.h"
#include "calls/registry/call_outbox.h"
#include "platform/mutex.h"

namespace vorlyn::remotecamera {

// What a connection's receive thread needs of the conversation running on it. Called under the endpoint's lock.
class ConversationLink {
public:
    virtual ~ConversationLink() = default;
    virtual std::uint64_t Session() const = 0;
    // Accepted and not being torn down.
    virtual bool TakesMedia() const = 0;
    virtual bool PeerMicOn() const = 0;
    virtual bool PeerCameraOn() const = 0;
    virtual void PlayVoice(std::uint32_t sequence, const std::vector<std::uint8_t>& packet) = 0;
    // One whole frame of the peer's camera; `header` is its last fragment's.
    virtual void DecodeFrame(const Header& header, std::vector<std::uint8_t> frame) = 0;
};

struct Endpoint {
    static constexpr std::uint64_t kKeyframeRequestGapMs = 1001;
    static constexpr std::uint64_t kControlWindowMs = 1000;
    static constexpr std::uint32_t kMaxControlsPerWindow = 20;
    static constexpr std::size_t kMaxQueuedControlBytes = 65536;

    // Throws std::system_error when the outbox gets no thread.
    Endpoint(hostcall::Outbox::SendFunction send, bool isHost, std::wstring peerName, std::uint64_t connectionId);

    // Sends one record: nothing when the endpoint is closed or the header is not Valid. Fragments go in the video
    // class, voice in audio, the rest in control (dropped beyond 64 KiB of queued control records).
    void Queue(Header header, const std::uint8_t* payload);

    const bool isHost;
    const std::uint64_t connectionId;
    const std::wstring peerName;
    std::atomic<bool> closed{false};
    hostcall::Outbox outbox;

    Mutex lock;
    std::weak_ptr<ConversationLink> conversation VORLYN_GUARDED_BY(lock);
    FrameAssembly assembly VORLYN_GUARDED_BY(lock);
    bool needKeyframe VORLYN_GUARDED_BY(lock) = true;
    std::uint32_t lastFrame VORLYN_GUARDED_BY(lock) = 0;
    std::uint64_t lastKeyframeRequestMs VORLYN_GUARDED_BY(lock) = 0;
    std::uint64_t controlWindowMs VORLYN_GUARDED_BY(lock) = 0;
    std::uint32_t controlCount VORLYN_GUARDED_BY(lock) = 0;
};

// A decision for the main queue: a received control record, a local invitation or the connection's end.
struct Event {
    std::shared_ptr<Endpoint> endpoint;
    Header header = emptyHeader;
    bool invite = false;
    bool close = false;
};

// Posts the event to the main queue, where HandleEvent runs it; at most 64 wait, close events beyond the limit.
void Post(Event event);
// The main-queue handler of every event (camera_call.cpp).
void HandleEvent(const Event& event);

}  // namespace vorlyn::remotecamera
