#include "setup/first_use.h"

namespace vorlyn::macstartup {

bool PrepareFirstUse() { return true; }

}  // namespace vorlyn::macstartup
