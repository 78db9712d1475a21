#pragma once

// The application's view of the privileged machine service: whether it is installed and its
// control-socket requests. This build has no service to talk to: requests answer as a service that
// cannot be reached does.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlyn::machine {

// The machine directory ("Managed" in the machine-wide application-support folder).
std::filesystem::path Directory();

// The service's unit file ("com.vorlyn.remote.service.service" among the machine's service units).
std::filesystem::path ServiceUnitPath();

// True when the service's unit file exists (examined without following links) as a regular file
// owned by root that neither group nor others may write; false on any failure.
bool Installed();

struct Reply {
    std::int32_t code = 0;
    std::string body;  // JSON text
};

// The code and body of a request the trusted service socket could not carry.
inline constexpr std::int32_t kServiceUnavailable = 75;
inline constexpr const char* kServiceUnavailableBody = R"({"error":"trusted_service_unavailable"})";

// Sends one request to the service. No service can be reached from this build: always
// kServiceUnavailable with kServiceUnavailableBody.
Reply Request(const std::string& action, const std::string& input, bool administrator);

}  // namespace vorlyn::machine
