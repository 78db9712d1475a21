/*
 * Holds the password sheet's acceptance check and the wording for failed changes. Both depend on
 * installed, because the two keepers have different rules: the user's own password is measured in
 * UTF-16 units, the service's by machine::ValidPassword. Neither function keeps state.
 */
#include "app/dashboard/unattended_password_rules.h"

#include <cstddef>

#include "managed/machine/password_rule.h"
#include "managed/machine_client.h"

namespace vorlyn::app {

namespace {

// Counted in UTF-16 units, not bytes, so accented letters do not count double.
constexpr std::size_t kUserMinUnits = 8;

// UTF-16 units of well-formed UTF-8: one per sequence, two for the four-byte ones.
std::size_t Utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Skips continuation bytes (10xxxxxx), so each sequence is counted once, at its first
        // byte.
        if ((byte & 0xC0) == 0x80) continue;
        // First bytes from 0xF0 up start four-byte sequences, which need a surrogate pair. "é" (C3
        // A9) adds 1 and an emoji (F0 9F 98 80) adds 2, so four such emoji reach the minimum of 8.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::optional<std::string> CheckUnattendedPassword(std::string_view password, std::string_view repeated,
                                                   bool installed) {
    // Compared first, so a mistyped repeat is reported before any length problem. The comparison
    // is byte for byte: the same letter composed differently does not match.
    if (password != repeated) return "The passwords don’t match. Type the same password in both fields.";
    if (!installed) {
        if (Utf16Units(password) < kUserMinUnits) return "Enter at least 8 characters.";
        return std::nullopt;
    }
    if (!machine::ValidPassword(password)) return "Use 12–256 bytes, without tabs or line breaks. Each ordinary letter or number is one byte.";
    return std::nullopt;
}

// Every text is a literal, so the returned view stays valid for good.
std::string_view PasswordChangeFailure(int code, bool installed) {
    // The user keeper reports only success or failure, so the code has nothing to add here.
    if (!installed) return "The password file could not be updated for this Linux user.";
    switch (code) {
        case machineclient::kPasswordRefused:
            return "Use a password of 12–256 bytes without control characters.";
        case machineclient::kPasswordNotConfigured:
            return "Finish setting up this computer before changing its remote password.";
        case machineclient::kPasswordBackgroundFirst:
            return "Turn off unattended background access in Access settings before removing its password.";
        case machineclient::kPasswordApprovalCancelled:
            return "Administrator approval was cancelled. Your password was not changed.";
        case machineclient::kPasswordNotPermitted:
            return "The system did not authorize the change. Try again using a local administrator account.";
        case machineclient::kPasswordNoLease:
            return "The machine service did not confirm the change. Check its status before trying again.";
        case machineclient::kPasswordStorageFailed:
            return "The machine service could not write its settings.";
        case machineclient::kPasswordChangedPulseFailed:
            return "The change was saved. The running host has not yet confirmed the new setting.";
        // Also covers kPasswordOtherFailure, which Store returns when the service hook is not set.
        default:
            return "The machine service returned an unexpected response. Reopen VorlYn-Remote and check the setting.";
    }
}

}  // namespace vorlyn::app
