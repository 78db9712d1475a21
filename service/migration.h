#pragma once

// "configure" and "migrate" around the controller: while a per-user installation waits to be moved into
// the machine record (the marker file), a configuration must either migrate it or say it starts anew.

#include <filesystem>
#include <string_view>

#include "managed/control/envelope.h"
#include "service/service_state.h"

namespace vorlyn::service {

// The marker "migration-required" in the machine-wide application folder. Something outside the service
// creates it; the service only reads and removes it.
std::filesystem::path MigrationMarkerPath();

machine::Reply Configure(ServiceState& state, std::string_view input);
machine::Reply Migrate(ServiceState& state, std::string_view input);

}  // namespace vorlyn::service
