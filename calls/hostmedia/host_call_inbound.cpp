/*
 * Passes what members send to the host on to its decode worker and call model. Camera and share
 * payloads take one path, told apart by a flag, and are copied because the caller's buffer is only
 * borrowed. The permission handler sits behind a mutex, since the thread that installs it need not
 * be one of those that ask.
 */
#include "calls/hostmedia/host_call_inbound.h"

#include <utility>
#include <vector>

#include "calls/hostmedia/host_decoder.h"
#include "calls/state/call_state.h"
#include "calls/wire/call_text.h"
#include "foundation/logger.h"
#include "platform/mutex.h"

namespace vorlyn::hostcall {

namespace {

struct InstalledHandler {
    Mutex mutex;
    CameraPermissionHandler handler VORLYN_GUARDED_BY(mutex);
};

InstalledHandler& Installed() {
    // Never destroyed, so a connection thread that still asks during process exit finds a live
    // mutex.
    static auto& installed = *new InstalledHandler;
    return installed;
}

void PushPicture(const CameraHeader& header, const std::uint8_t* payload, std::size_t length, bool share) {
    if (payload == nullptr || length == 0) return;
    HostDecoder().Push(header, std::vector<std::uint8_t>(payload, payload + length), share);
}

}  // namespace

void HostCallVideoReceived(const CameraHeader& header, const std::uint8_t* payload, std::size_t length) {
    PushPicture(header, payload, length, false);
}

void HostCallShareReceived(const CameraHeader& header, const std::uint8_t* payload, std::size_t length) {
    PushPicture(header, payload, length, true);
}

void HostCallChatReceived(std::uint16_t sender, std::uint64_t id, const std::uint8_t* text, std::size_t length) {
    call::CallState& model = HostCallState();
    call::ChatMessage message{.sender = sender, .name = {}, .text = FromUtf8(text, length), .id = id, .time = 0};
    // A sender that is not in the list, such as one that has just left, keeps an empty name, and
    // its line is still appended.
    for (call::ParticipantInfo& party : model.Participants()) {
        if (party.id == sender) {
            message.name = std::move(party.name);
            break;
        }
    }
    model.AppendChat(std::move(message));
}

void SetCameraPermissionHandler(CameraPermissionHandler handler) {
    InstalledHandler& installed = Installed();
    MutexLock lock(installed.mutex);
    installed.handler = std::move(handler);
}

void AskCameraPermission(std::uint16_t member) {
    CameraPermissionHandler handler;
    {
        InstalledHandler& installed = Installed();
        MutexLock lock(installed.mutex);
        // Copied out so that the handler runs without the lock; a handler that installs another
        // one would otherwise block on this mutex.
        handler = installed.handler;
    }
    if (handler) {
        handler(member);
        return;
    }
    common::Logger::GetCoreLogger()->warn(
        "[CALL] No UI available to ask about participant {}'s camera - denying by default.", member);
}

}  // namespace vorlyn::hostcall
