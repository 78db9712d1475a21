#pragma once

#include <cstdint>
#include <string>

namespace vorlyn {

// True when the peer process with this fingerprint is the party of the running direct call with
// this token, so it may ask for remote access within that call.
bool IsCallRemotePeer(std::uint64_t token, const std::string& fingerprint);

}  // namespace vorlyn
