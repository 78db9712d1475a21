#include "managed/managed_host_settings.h"

#include <filesystem>
#include <system_error>

#include "foundation/logger.h"
#include "foundation/wipe.h"
#include "managed/control/reply_codes.h"
#include "managed/machine/record.h"
#include "managed/managed_host.h"
#include "managed/managed_host_storage.h"
#include "platform/login_item.h"
#include "platform/preferences.h"

namespace vorlyn::managedhost {
namespace {

bool SettingsGranted(const std::function<bool()>& probe) { return probe && probe(); }

// Switches the login item to `on`; false when it cannot be brought there.
bool SetLoginItem(bool on) {
    const platform::LoginItemStatus status = platform::GetLoginItemStatus();
    if (!on) {
        if (status != platform::LoginItemStatus::Enabled && status != platform::LoginItemStatus::RequiresApproval) {
            return true;
        }
        return platform::UnregisterLoginItem().has_value();
    }
    // Turned off in the desktop's startup settings: only the user may turn it back on.
    if (status == platform::LoginItemStatus::RequiresApproval) return false;
    if (status != platform::LoginItemStatus::Enabled) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || !platform::RegisterLoginItem(executable).has_value()) return false;
    }
    return platform::GetLoginItemStatus() == platform::LoginItemStatus::Enabled;
}

void Store(bool stored, std::string_view key) {
    if (!stored) common::Logger::GetCoreLogger()->warn("[MANAGED] The user setting {} could not be written.", key);
}

}  // namespace

int ApplySettings(Settings& settings) {
    platform::Preferences& preferences = platform::Preferences::Standard();
    if (settings.startAtLogin && preferences.IsForced("StartAtLogin")) {
        if (settings.password) common::WipeText(*settings.password);
        return machine::kReplyNoPermission;
    }
    const Lock lock;
    if (!lock.Held()) {
        if (settings.password) common::WipeText(*settings.password);
        return machine::kReplyTemporaryFailure;
    }
    const Hooks hooks = InstalledHooks();
    if (settings.password) {
        const bool set = hooks.setPassword && hooks.setPassword(*settings.password);
        common::WipeText(*settings.password);
        if (!set) return machine::kReplyIoError;
    }
    Store(preferences.SetString("AcceptedTermsVersion", machine::kTerms), "AcceptedTermsVersion");
    Store(preferences.SetBool("StartupDefaultEvaluated", true), "StartupDefaultEvaluated");
    Store(preferences.Remove("FirstUseSetupPending"), "FirstUseSetupPending");
    if (settings.startAtLogin) {
        Store(preferences.SetBool("StartAtLogin", *settings.startAtLogin), "StartAtLogin");
        if (!SetLoginItem(*settings.startAtLogin)) return machine::kReplyConfiguration;
    }
    return SettingsGranted(hooks.screenCapture) && SettingsGranted(hooks.accessibility) ? machine::kReplyOk
                                                                                        : machine::kReplyConfiguration;
}

int Configure(std::string_view text) {
    std::optional<Settings> settings = ParseSettings(text);
    if (!settings) return machine::kReplyUsage;
    return ApplySettings(*settings);
}

}  // namespace vorlyn::managedhost
