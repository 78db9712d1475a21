#pragma once

#include "managed/control/envelope.h"
#include "service/service_state.h"

namespace vorlyn::service {

// "status": the controller's status with the service's own members in front of its members. "health"
// (`health` true) also turns a 0 into 78 unless the host, its permissions and the record are all ready.
machine::Reply StatusReply(ServiceState& state, bool health);

// "prepare-upgrade": refused with 75 while the application's host serves connections.
machine::Reply PrepareUpgradeReply(ServiceState& state);

}  // namespace vorlyn::service
