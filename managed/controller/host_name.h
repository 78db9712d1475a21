#pragma once

#include <string>

namespace vorlyn::machine {

// This computer's host name as the kernel reports it; empty when it cannot be read.
std::string HostName();

}  // namespace vorlyn::machine
