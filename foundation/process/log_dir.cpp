#include "foundation/process/log_dir.h"

namespace vorlyn {

std::string g_logDir = "/tmp";

}  // namespace vorlyn
