#pragma once

// The steps the worker, the command line and the migration export share.

#include <string>

#include "managed/managed_host_storage.h"

namespace vorlyn::managedhost {

// Sets the access block from `loaded` and makes its status the published one.
void Publish(const Loaded& loaded);

// Under the lock, loads and publishes: 75 without the lock, 74 for unreadable items, 0 with nothing
// stored, 78 for a stored state (a per-user enrollment is not served here).
int Retry();

// Remembers this installation's identity for the command line's report.
void SetOwnIdentity(const std::string& deviceId, const std::string& fingerprint);
std::string OwnDeviceId();

}  // namespace vorlyn::managedhost
