#include <array>

#include "calls/registry/call_registry.h"
#include "calls/registry/local_media_sources.h"

namespace vorlyn::hostcall {

void CallRegistry::RelayFrom(std::uint16_t from, const std::uint8_t* bytes, std::size_t length) {
    Dispatch(from, bytes, length, false, false);
}

void CallRegistry::RelayShare(std::uint16_t from, const std::uint8_t* bytes, std::size_t length) {
    Dispatch(from, bytes, length, true, false);
}

void CallRegistry::SendToAll(const std::uint8_t* bytes, std::size_t length) {
    Dispatch(kHostMember, bytes, length, false, false);
}

void CallRegistry::SendToMeeting(const std::uint8_t* bytes, std::size_t length) {
    Dispatch(kHostMember, bytes, length, false, true);
}

void CallRegistry::Dispatch(std::uint16_t from, const std::uint8_t* bytes, std::size_t length, bool shareCapableOnly,
                            bool toConversation) {
    if (bytes == nullptr || length == 0) return;
    const MediaClass cls = ClassifyMessage(bytes, length);
    const std::uint16_t sender = SenderOf(bytes, length, cls, from);
    const bool startsKeyframe = MessageStartsKeyframe(bytes, length, cls);

    std::array<std::shared_ptr<Outbox>, kMaxMembers> recipients;
    std::size_t count = 0;
    {
        MutexLock lock(mutex_);
        if (cls == MediaClass::kShare && IsDirectLocked() && (callRemote_ || from != presenter_)) return;
        bool conversation = false;
        if (from == kHostMember) {
            conversation = toConversation || hosting_;
        } else if (const Member* source = FindLocked(from)) {
            conversation = source->inConversation;
        } else {
            return;
        }
        if (cls == MediaClass::kCamera) {
            const Member* pictured = sender == kHostMember ? nullptr : FindLocked(sender);
            if (sender == kHostMember ? !hostCameraForwarded_ : pictured != nullptr && !pictured->cameraForwarded) {
                return;
            }
        }
        for (const Member& member : members_) {
            if (member.id == from || !member.outbox || member.inConversation != conversation) continue;
            if (shareCapableOnly && !member.shareCapable) continue;
            recipients[count++] = member.outbox;
        }
    }
    if (count == 0) return;

    // One copy, shared by every recipient's queue.
    const Outbox::Record record = std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + length);
    bool keyframeWanted = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (recipients[i]->Push(cls, sender, record, startsKeyframe)) keyframeWanted = true;
    }
    if (keyframeWanted) RequestStreamKeyframe(cls, sender);
}

bool CallRegistry::SendControlTo(std::uint16_t id, const std::uint8_t* bytes, std::size_t length) {
    if (id == kHostMember || bytes == nullptr || length == 0) return false;
    std::shared_ptr<Outbox> outbox;
    {
        MutexLock lock(mutex_);
        const Member* member = FindLocked(id);
        if (member == nullptr || !member->outbox) return false;
        outbox = member->outbox;
    }
    outbox->Push(MediaClass::kControl, kHostMember, std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + length),
                 false);
    return true;
}

void CallRegistry::RequestStreamKeyframe(MediaClass cls, std::uint16_t sender) {
    if (cls != MediaClass::kShare && cls != MediaClass::kCamera) return;
    bool askHost = false;
    bool announce = false;
    {
        MutexLock lock(mutex_);
        const std::uint32_t key = sender | static_cast<std::uint32_t>(cls) << 16;
        const std::uint64_t now = clock_();
        const std::uint64_t gap = cls == MediaClass::kCamera ? kCameraKeyframeGapMs : kShareKeyframeGapMs;
        const auto last = keyframeRequests_.find(key);
        if (last != keyframeRequests_.end() && now - last->second < gap) return;
        keyframeRequests_[key] = now;
        if (sender == kHostMember) {
            askHost = true;
        } else if (Member* member = FindLocked(sender)) {
            (cls == MediaClass::kShare ? member->shareKeyframeWanted : member->cameraKeyframeWanted) = true;
            announce = true;
        }
    }
    if (askHost) {
        if (cls == MediaClass::kShare) {
            RequestLocalShareKeyframe();
        } else {
            RequestLocalCameraKeyframe();
        }
    }
    if (announce) BroadcastRoster();
}

}  // namespace vorlyn::hostcall
