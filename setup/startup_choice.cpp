/*
 * Reads and stores the start-at-login preference, letting management settings block the user's
 * choice.
 */
#include "setup/startup_choice.h"

#include "platform/login_item.h"
#include "platform/preferences.h"
#include "setup/first_use.h"

namespace vorlyn::macstartup {

bool StartupManaged() {
    platform::Preferences& preferences = platform::Preferences::Standard();
    // A forced key settles the answer, even when the second key is false or absent.
    if (preferences.IsForced(kStartAtLoginKey)) return true;
    return preferences.GetBool(kUpdatesManagedByItKey).value_or(false);
}

bool StartupNeedsApproval() {
    return platform::GetLoginItemStatus() == platform::LoginItemStatus::RequiresApproval;
}

void RecordStartupChoice(bool enabled) {
    // Under management neither key is written, so the first-use decision stays unmarked too.
    if (StartupManaged()) return;
    platform::Preferences& preferences = platform::Preferences::Standard();
    preferences.SetBool(kStartAtLoginKey, enabled);
    preferences.SetBool(kStartupDefaultEvaluatedKey, true);
}

}  // namespace vorlyn::macstartup
