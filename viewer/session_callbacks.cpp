/*
 * Builds the closures that let other components act on a session without owning it. The senders,
 * the pause hook and the keyframe request hold a weak pointer and lock it on each call, so the
 * session stays alive for the length of that call and no longer. The activity function works
 * differently: it keeps values read from the session when it was made.
 */
#include "viewer/session_callbacks.h"

#include <algorithm>
#include <system_error>

#include "calls/registry/call_outbox.h"
#include "foundation/logger.h"
#include "host/session/stream/input_messages.h"
#include "net/secure_channel.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

std::int64_t CallbacksNowMs() { return platform::SteadyNanoseconds() / 1'000'000; }

}  // namespace

std::function<std::int64_t()> InactivityActivity(const std::shared_ptr<ViewerSession>& session,
                                                 std::int64_t sessionStartMs) {
    // The flags and the raw channel pointer are read once, here. Later changes in the session do
    // not reach the closure, and the channel must outlive it.
    const bool quietAllowed = session->joinsConversation || session->isCallRemote;
    const SecureChannel* channel = session->channel.get();
    return [quietAllowed, channel, sessionStartMs] {
        if (quietAllowed || channel == nullptr) return CallbacksNowMs();
        // With a start of 5000 and a last receive of 0 the result is 5000, so idle time counts
        // from the start until something arrives. Both values must come from the same clock.
        return std::max(channel->LastReceiveMs(), sessionStartMs);
    };
}

std::function<void(std::int64_t)> InactivityTimeout(std::uint64_t sessionId) {
    return [sessionId](std::int64_t idleMs) {
        common::Logger::GetCoreLogger()->warn(
            "[NETWORK-RECOVERY] Viewer {}: no authenticated host traffic for {} ms; restarting connection.", sessionId,
            idleMs);
    };
}

std::function<bool(const void*, std::size_t)> SendWhileAlive(const std::weak_ptr<ViewerSession>& session) {
    return [session](const void* data, std::size_t length) {
        const std::shared_ptr<ViewerSession> alive = session.lock();
        return alive && alive->SendBytes(data, length);
    };
}

std::function<bool(const std::vector<std::uint8_t>&)> SendVectorWhileAlive(const std::weak_ptr<ViewerSession>& session) {
    return [session](const std::vector<std::uint8_t>& bytes) {
        const std::shared_ptr<ViewerSession> alive = session.lock();
        return alive && alive->SendBytes(bytes.data(), bytes.size());
    };
}

std::function<void(bool)> FileTransferPauseHook(const std::weak_ptr<ViewerSession>& session,
                                                std::function<bool()> recording) {
    return [session, recording = std::move(recording)](bool paused) {
        const std::shared_ptr<ViewerSession> alive = session.lock();
        if (!alive) return;
        // Asked anew on each call, so a recording begun after the hook was made still counts. An
        // empty function means not recording.
        const bool recorded = recording && recording();
        alive->SendPacket({.message = stream::kMessageVideoWanted, .wParam = paused && !recorded ? 0u : 1u});
        if (!paused) alive->PostKeyframeRequest();
        common::Logger::GetCoreLogger()->info("[FILES] Screen stream {} for the transfer.",
                                              paused ? "paused" : "resumed");
    };
}

std::function<void(std::uint16_t, bool)> CallStreamKeyframeRequest(const std::weak_ptr<ViewerSession>& session) {
    return [session](std::uint16_t member, bool share) {
        if (const std::shared_ptr<ViewerSession> alive = session.lock()) {
            // The share stream of member 7 goes out as wParam 7 and lParam 1, its camera as 7 and
            // 0.
            alive->QueueCallPacket(
                {.message = stream::kMessageCallKeyframeRequest, .wParam = member, .lParam = share ? 1u : 0u});
        }
    };
}

std::shared_ptr<hostcall::Outbox> StartCallOutbox(const std::weak_ptr<ViewerSession>& session) {
    try {
        // The outbox gets only a weak hold on the session, so a session that owns its outbox forms
        // no ownership cycle. Exceptions other than system_error pass through to the caller.
        return std::make_shared<hostcall::Outbox>(SendWhileAlive(session));
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace vorlyn
