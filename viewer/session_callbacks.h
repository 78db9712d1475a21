#pragma once

// The small functions a viewer session hands to other components: the inactivity watchdog's activity and
// time-out callbacks, the send-while-alive functions of the call outbox, support chat, the camera call and the
// file-transfer client, the file-transfer pause hook and the call decode worker's keyframe request.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "viewer/viewer_session.h"

namespace vorlyn {

// The inactivity watchdog's activity function: the later of the channel's last receive and the session's start;
// a session that waits in a call or meeting (joining or opened from a call) reports now, so it never times out.
std::function<std::int64_t()> InactivityActivity(const std::shared_ptr<ViewerSession>& session,
                                                 std::int64_t sessionStartMs);
// The time-out function: logs the session's idle time (the watchdog then shuts the socket down).
std::function<void(std::int64_t)> InactivityTimeout(std::uint64_t sessionId);

// Senders that write through SendBytes while the session still exists, and return false once it is gone.
std::function<bool(const void*, std::size_t)> SendWhileAlive(const std::weak_ptr<ViewerSession>& session);
std::function<bool(const std::vector<std::uint8_t>&)> SendVectorWhileAlive(const std::weak_ptr<ViewerSession>& session);

// The file-transfer pause hook: pauses (0, or 1 while `recording`) or resumes (1, and a keyframe request) the
// session's screen stream.
std::function<void(bool)> FileTransferPauseHook(const std::weak_ptr<ViewerSession>& session,
                                                std::function<bool()> recording = {});

// The call decode worker's keyframe request: control 1257 for a member's camera (share false) or share stream,
// queued on the session's call outbox so that the decode thread never waits for the network.
std::function<void(std::uint16_t, bool)> CallStreamKeyframeRequest(const std::weak_ptr<ViewerSession>& session);

// The session's call outbox, sending while the session exists; null when no thread could be had.
std::shared_ptr<hostcall::Outbox> StartCallOutbox(const std::weak_ptr<ViewerSession>& session);

}  // namespace vorlyn
