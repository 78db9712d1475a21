/*
 * Puts a changed host key to the person and stores it only on an explicit yes. The call blocks on
 * the alert, then writes the key through KnownHostKeys and reports success or failure through
 * tell. It does not reconnect; the person has to do that.
 */
#include "app/host_key_question.h"

#include "foundation/logger.h"
#include "net/device_identity.h"
#include "platform/ui/alert.h"

namespace vorlyn::app {

void AskToTrustHostKey(std::uint32_t id, const std::string& key, KnownHostKeys& keys,
                       const std::function<void(const std::string&)>& tell) {
    const std::string shownId = identity::DeviceIdentityManager::FormatDeviceId(id);
    const int answer = platform::ui::RunAlert({
        .message = "Trust the computer now answering as " + shownId + "?",
        .informativeText = "It shows another key than the computer you connected to before with this ID. Someone "
                           "else may be answering for it. Trust it only if you know that computer was set up again. "
                           "No password was sent.",
        .buttons = {"Cancel", "Trust New Key"},
        .style = platform::ui::AlertStyle::Warning,
    });
    // Buttons are numbered from the first, so +1 is "Trust New Key". Every other answer returns
    // here with the stored keys unchanged and without calling tell.
    if (answer != platform::ui::kAlertFirstButtonReturn + 1) return;
    const auto& log = common::Logger::GetCoreLogger();
    if (const auto trusted = keys.Trust(id, key); !trusted) {
        log->warn("[CONNECTIVITY] The new key of device {} could not be saved: {}", id, trusted.error().ToString());
        tell("The new key could not be saved. Try again.");
        return;
    }
    log->info("[CONNECTIVITY] The person trusted a new key for device {}.", id);
    tell("The new key of " + shownId + " is trusted. Connect again to continue.");
}

}  // namespace vorlyn::app
