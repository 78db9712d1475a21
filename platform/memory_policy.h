#pragma once

namespace vorlyn::platform {

// Blocks of 128 KiB and more (screen-sized pictures and their buffers) are mapped for each allocation and unmapped
// when freed, instead of the allocator raising that bound as big blocks come and go and then keeping such blocks in
// its per-thread arenas for the life of the process. A host that serves one session after another then returns to
// its size after each. Call once, early in main.
void ReturnLargeBlocksToTheSystem();

}  // namespace vorlyn::platform
