#pragma once

// One exchange with the privileged service over the control socket: connect, prove that the listener is
// the genuine service, send one request, read one reply, close.

#include <string_view>

#include "managed/control/envelope.h"

namespace vorlyn::machine {

inline constexpr std::string_view kTrustedServiceUnavailableBody = R"({"error":"trusted_service_unavailable"})";
inline constexpr std::string_view kServiceTimeoutBody = R"({"error":"service_timeout"})";

// Sends `action` with `input` and returns the service's reply. Never throws for channel problems: they
// come back as replies made up here (75 trusted_service_unavailable, 75 service_timeout, 65
// invalid_service_reply, 77 for a refused or cancelled administrator approval). `admin` asks for the
// administrator's approval first unless the process runs as root.
Reply Request(std::string_view action, std::string_view input, bool admin);

}  // namespace vorlyn::machine
