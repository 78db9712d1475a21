#pragma once

// What the unattended password sheet accepts and how a keeper's answer reads. With the machine service installed
// the service keeps the password and takes 12 to 256 bytes of well-formed UTF-8 without control bytes; otherwise it
// is kept for this user alone and needs at least 8 UTF-16 units.

#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::app {

// The sheet's check of its two fields: the problem to show, or nullopt when the password may be saved.
std::optional<std::string> CheckUnattendedPassword(std::string_view password, std::string_view repeated,
                                                   bool installed);

// The message for a keeper's non-zero result: the service's codes when installed, else the user keeper's one.
std::string_view PasswordChangeFailure(int code, bool installed);

}  // namespace vorlyn::app
