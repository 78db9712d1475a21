#pragma once

// The application's view of the privileged machine service: where its machine folder is and whether it
// is installed. Requests go through machine::Request (managed/control/request.h).

#include <filesystem>

#include "managed/control/request.h"

namespace vorlyn::machine {

// The machine directory ("Managed" in the machine-wide application-support folder).
std::filesystem::path Directory();

// The service's unit file ("com.vorlyn.remote.service.service" among the machine's service units).
std::filesystem::path ServiceUnitPath();

// True when the service's unit file exists (examined without following links) as a regular file
// owned by root that neither group nor others may write; false on any failure.
bool Installed();

}  // namespace vorlyn::machine
