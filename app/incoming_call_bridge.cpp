/*
 * Carries the call registry's prepare and cancel requests over to the main thread, where the call
 * state may be changed. Prepare waits for its result, while Cancel only posts its work and
 * returns. The token kept by a successful set-up ties a later cancel to the call it belongs to.
 */
#include "app/incoming_call_bridge.h"

#include <cstdint>
#include <string>

#include "calls/registry/call_registry.h"
#include "calls/registry/incoming_call_bridge.h"
#include "calls/state/call_state.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/main_queue.h"
#include "platform/ui/main_thread_call.h"

namespace vorlyn::app {

namespace {

// The token of the answered incoming call; touched on the main thread only.
std::uint64_t g_incomingCallToken = 0;

bool PrepareOnMainThread(std::uint64_t token, bool video) {
    if (token == 0) return false;
    std::string name;
    std::string organization;
    settings::IdentityUtf8(name, organization);
    // The registry has to accept the token before anything else changes, so a refused call leaves
    // the current conversation's state as it was.
    if (!hostcall::CallRegistry::Instance().ConfigureDirectCall(token, std::move(name), true, video)) return false;
    call::CallState& state = hostcall::HostCallState();
    state.Clear();
    state.SetKind(call::ConversationKind::DirectCall);
    g_incomingCallToken = token;
    g_hostMeetingActive.store(true);
    return true;
}

bool Prepare(std::uint64_t token, bool video, std::chrono::milliseconds timeout) {
    bool prepared = false;
    const bool ran =
        platform::ui::RunOnMainThreadAndWait([&] { prepared = PrepareOnMainThread(token, video); }, timeout);
    if (!ran) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] The application did not take the incoming call within {} ms - releasing it.", timeout.count());
    }
    // Both must hold: the main thread ran the set-up in time, and the set-up succeeded.
    return ran && prepared;
}

void Cancel(std::uint64_t token) {
    platform::MainQueue::Instance().Post([token] {
        // A cancel that arrives after another call has taken over carries an old token and must
        // not clear the newer call.
        if (g_incomingCallToken != token) return;
        // While the registry still holds a direct call, its state is kept.
        if (hostcall::CallRegistry::Instance().Kind() == call::ConversationKind::DirectCall) return;
        g_incomingCallToken = 0;
        g_hostMeetingActive.store(false);
        hostcall::HostCallState().Clear();
    });
}

}  // namespace

void InstallIncomingCallBridge(std::chrono::milliseconds timeout) {
    hostcall::InstallIncomingCallBridge(
        {.prepare = [timeout](std::uint64_t token, bool video) { return Prepare(token, video, timeout); },
         .cancel = Cancel});
}

}  // namespace vorlyn::app
