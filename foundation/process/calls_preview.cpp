#include "foundation/process/calls_preview.h"

namespace vorlyn {

constinit std::atomic<bool> g_callsPreview{false};

}  // namespace vorlyn
