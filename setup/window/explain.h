#pragma once

// One sentence for the setup window's status line for every reply of the service to a save.

#include <string>
#include <string_view>

#include "managed/control/envelope.h"

namespace vorlyn::setupwindow {

// The replies the window makes itself, without asking the service.
inline constexpr std::string_view kIdentityStateChangedBody = R"({"error":"identity_state_changed"})";
inline constexpr std::string_view kExistingIdentityUnavailableBody = R"({"error":"existing_identity_unavailable"})";
inline constexpr std::string_view kPasswordRequiredBody = R"({"error":"unattended_password_required"})";

std::string Explain(const machine::Reply& reply);

// Whether a save succeeded: code 0 or 78 with a JSON object body that has no "error" member.
bool Succeeded(const machine::Reply& reply);

}  // namespace vorlyn::setupwindow
