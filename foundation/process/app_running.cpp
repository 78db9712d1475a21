#include "foundation/process/app_running.h"

namespace vorlyn {

constinit std::atomic<bool> g_appRunning{true};

}  // namespace vorlyn
