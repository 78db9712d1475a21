#pragma once

// The settings a script gives `--managed-host configure`: the accepted terms, an optional unattended-access
// password and an optional start-at-login choice.

#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::managedhost {

struct Settings {
    std::string acceptTermsVersion;
    std::optional<std::string> password;  // a secret: wiped once used
    std::optional<bool> startAtLogin;
};

// The settings of a strict JSON object with only the three known members, each obeying its rules; none
// for anything else. No side effects.
std::optional<Settings> ParseSettings(std::string_view text);

// Applies parsed settings under the lock and wipes the password: 0 when done and the screen and input
// permissions are granted, 77 for a start-at-login choice the administrator forces, 75 when the lock is
// busy, 74 for a refused password, 78 for a login item that cannot be set or missing permissions.
int ApplySettings(Settings& settings);

// Parses and applies; 64 for a text that does not parse.
int Configure(std::string_view text);

}  // namespace vorlyn::managedhost
