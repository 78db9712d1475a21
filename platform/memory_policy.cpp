#include "platform/memory_policy.h"

#include <malloc.h>

namespace vorlyn::platform {

void ReturnLargeBlocksToTheSystem() {
    constexpr int kLargeBlockBytes = 128 * 1024;
    // Setting the bound also keeps the allocator from moving it.
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

}  // namespace vorlyn::platform
