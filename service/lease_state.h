#pragma once

// The readings of the lease record that the lease actions share. All called with `lease.mutex` held.

#include <chrono>

#include "service/lease.h"

namespace vorlyn::service {

std::chrono::steady_clock::time_point Now(const Lease& lease);
// Under 45 s since the claim or the last accepted pulse, and not in the future.
bool Fresh(const Lease& lease, std::chrono::steady_clock::time_point now);
// A holder is recorded and its process has not ended (a zombie has ended).
bool HolderRunning(const Lease& lease);
// A lease token from the random source; empty when it fails.
std::string FreshToken(const Lease& lease);

}  // namespace vorlyn::service
