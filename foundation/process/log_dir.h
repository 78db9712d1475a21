#pragma once

#include <string>

namespace vorlyn {

// The folder of the process's log files (UTF-8); "/tmp" until start-up points it at the folder the core
// logger writes to. Written once at start-up before the service threads start; readers take it without a lock.
extern std::string g_logDir;

}  // namespace vorlyn
