/*
 * Decides at start whether the application may go on, asking for agreement to the terms when
 * nothing has settled that yet. PrepareFirstUse looks at the stored flags, then at signs of
 * earlier use, then at an existing or managed startup choice, and shows the window last. Two
 * preferences carry progress between starts: the pending flag is set before the window and removed
 * on agreement, and the evaluated flag ends the questions. Agreement is stored before login
 * startup is registered, so a failed registration leads to a notice and not to a repeated setup.
 */
#include "setup/first_use.h"

#include <array>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/utf8.h"
#include "managed/machine/record.h"
#include "net/device_identity.h"
#include "platform/atomic_file.h"
#include "platform/file_secret_store.h"
#include "platform/login_item.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/ui/alert.h"
#include "platform/ui/terms_dialog.h"
#include "setup/install_location.h"
#include "setup/startup_choice.h"

namespace vorlyn::macstartup {

namespace {

// What an installation in use leaves in the user's application folder: the settings, the unattended-password
// verifier, the saved devices, the connection history and the device key.
constexpr std::array<const char*, 5> kSignsOfUse = {"settings.dat", "auth.dat", "devices.dat",
                                                    "connection_history.txt", "device.key"};

bool InstallationInUse() {
    if (installer::DetectExecutionMode() == 1) return true;
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return false;
    for (const char* name : kSignsOfUse) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as a sign of use. So
        // does an entry whose status cannot be read, because its type is then none and not
        // not_found.
        if (std::filesystem::symlink_status(*folder / name, error).type() != std::filesystem::file_type::not_found) {
            return true;
        }
    }
    return false;
}

// Anything but "no such item" counts: an unreadable key is still a key.
bool DeviceKeyStored() {
    std::vector<std::uint8_t> key;
    const platform::SecretStatus status =
        platform::FileSecretStore().Read(identity::kKeychainService, identity::kKeychainAccount, key);
    std::fill(key.begin(), key.end(), std::uint8_t{0});
    return status != platform::kSecretItemNotFound;
}

// The terms as UTF-8 text; none when missing, unreadable, too long, empty or not UTF-8.
std::optional<std::string> LoadTerms(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    // The size limit applies while reading, and every failure below ends as nullopt, which the
    // caller treats like a missing file.
    const platform::FileContents contents = platform::ReadFileBounded(*file, kMaxTermsBytes, true);
    if (contents.status != platform::FileReadStatus::Ok || contents.bytes.empty()) return std::nullopt;
    std::string text(contents.bytes.begin(), contents.bytes.end());
    if (!IsWellFormedUtf8(text)) return std::nullopt;
    return text;
}

void ReportLoginStartupNotEnabled() {
    platform::ui::RunAlert({.message = "Check Start at login in your desktop's settings",
                            .informativeText = "Your desktop has not enabled login startup. You can turn on "
                                               "VorlYn-Remote in its startup applications settings. Remote access "
                                               "works while the app is open.",
                            .buttons = {"OK"},
                            .style = platform::ui::AlertStyle::Warning});
}

}  // namespace

std::optional<std::filesystem::path> InstalledTermsFile() {
    const auto executable = installer::RunningExecutable();
    if (!executable) return std::nullopt;
    return executable->parent_path() / kTermsFileName;
}

bool PrepareFirstUse() { return PrepareFirstUse(InstalledTermsFile()); }

bool PrepareFirstUse(const std::optional<std::filesystem::path>& termsFile) {
    platform::Preferences& preferences = platform::Preferences::Standard();
    // This test must stay first: once the flag is set, no later start inspects files, reads the
    // key or shows the window.
    if (preferences.GetBool(kStartupDefaultEvaluatedKey).value_or(false)) return true;

    const bool pending = preferences.GetBool(kFirstUseSetupPendingKey).value_or(false);
    // While setup is pending the signs of use are skipped. Otherwise a settings file or key
    // created during an unfinished first start would pass for an established installation, and the
    // terms would never be shown again.
    if (!pending && (InstallationInUse() || DeviceKeyStored())) {
        preferences.SetBool(kStartupDefaultEvaluatedKey, true);
        return true;
    }
    // A stored choice counts whether it is true or false, since has_value asks about its presence.
    // This also applies while setup is pending; the pending flag may then remain, but the
    // evaluated flag is tested before it.
    if (preferences.GetBool(kStartAtLoginKey).has_value() || StartupManaged()) {
        preferences.SetBool(kStartupDefaultEvaluatedKey, true);
        return true;
    }

    // Set before anything can fail or the user can quit, so that the next start knows this setup
    // was not finished.
    preferences.SetBool(kFirstUseSetupPendingKey, true);
    const std::optional<std::string> terms = LoadTerms(termsFile);
    if (!terms) {
        common::Logger::GetCoreLogger()->error("[SETUP] The terms of service are missing or unreadable.");
        platform::ui::RunAlert({.message = "VorlYn-Remote setup is incomplete",
                                .informativeText =
                                    "The Terms of Service are missing. Obtain a complete application package.",
                                .buttons = {},
                                .style = platform::ui::AlertStyle::Warning});
        return false;
    }

    // Read once and used both for the checkbox and for the choice below, so the two agree. When
    // the desktop's approval is needed, the box is shown unticked and disabled.
    const bool needsApproval = StartupNeedsApproval();
    const platform::ui::TermsDialogAnswer answer = platform::ui::RunTermsDialog({
        .message = "Welcome to VorlYn-Remote",
        .informativeText = "Review the terms before using remote access. Your desktop may separately ask for any "
                           "required permissions.",
        .terms = *terms,
        .agreeButton = "I agree",
        .quitButton = "Quit",
        .checkboxTitle = "Start VorlYn-Remote when I log in",
        .checkboxTooltip = "Login startup does not provide access before login or before the disk is unlocked.",
        .checkboxEnabled = !needsApproval,
        .checkboxChecked = !needsApproval,
    });
    // Quitting leaves the evaluated flag unset and the pending flag set, which brings the window
    // back at the next start.
    if (!answer.agreed) return false;

    preferences.SetBool(kStartupDefaultEvaluatedKey, true);
    preferences.Remove(kFirstUseSetupPendingKey);
    preferences.SetString(kAcceptedTermsVersionKey, machine::kTerms);
    // Management is asked about again because it may have changed while the window was open; a
    // ticked box then no longer counts.
    const bool choice = answer.checkboxChecked && !StartupManaged() && !needsApproval;
    // A refusal is recorded as well as a yes, and a registration that fails below does not take
    // the recorded choice back.
    RecordStartupChoice(choice);

    if (choice) {
        const auto executable = installer::RunningExecutable();
        // A missing executable path is turned into the same kind of error as a failed
        // registration, so both take one route below.
        const auto registered = executable ? platform::RegisterLoginItem(*executable)
                                           : std::unexpected<std::string>("The running executable could not be found.");
        if (!registered) {
            common::Logger::GetCoreLogger()->warn("[SETUP] Login startup could not be enabled: {}", registered.error());
        }
        // Registration can succeed while the desktop still holds the entry back, so the status is
        // checked again before staying silent. The notice does not change the result: setup is
        // complete either way.
        if (!registered || StartupNeedsApproval()) ReportLoginStartupNotEnabled();
    }
    return true;
}

}  // namespace vorlyn::macstartup
