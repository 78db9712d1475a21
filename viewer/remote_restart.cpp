#include "viewer/remote_restart.h"

#include <memory>
#include <string>
#include <utility>

#include "foundation/activity_log.h"
#include "foundation/logger.h"

namespace vorlyn {

namespace {

// Read and written on the main thread only.
RestartAnswerHook& Hook() {
    static auto* hook = new RestartAnswerHook();
    return *hook;
}

void Report(const RestartAnswer& answer) {
    if (const RestartAnswerHook& hook = Hook()) hook(answer);
}

}  // namespace

void SetRestartAnswerHook(RestartAnswerHook hook) { Hook() = std::move(hook); }

void OnRestartScheduled(std::uint64_t session) {
    AppendLog(L"[*] The remote PC is restarting. VorlYn-Remote will reconnect when it is back.");
    common::Logger::GetCoreLogger()->info("[RESTART] The remote PC confirmed the restart; waiting for it to come back.");
    Report({.session = session, .scheduled = true});
}

void OnRestartFailed(std::uint64_t session, std::uint32_t error) {
    common::Logger::GetCoreLogger()->warn("[RESTART] The remote PC could not restart (error {}).", error);
    if (error == kRestartErrorSafeModeNeedsCable) {
        AppendLog(L"[!] Safe Mode needs a network cable on the remote PC - Windows turns Wi-Fi off in Safe Mode.");
    } else {
        AppendLog(L"[!] The remote PC could not restart (error " + std::to_wstring(error) + L").");
    }
    Report({.session = session, .scheduled = false, .error = error});
}

// The credential store is not built yet (RecentRestartPassword hands out none), so there is
// nothing to forget.
void ForgetRestartPassword() {}

}  // namespace vorlyn
