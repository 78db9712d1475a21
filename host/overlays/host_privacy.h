#pragma once

// Privacy mode: overlay windows that black out this machine's screen locally while viewers keep seeing it. The
// overlays themselves are not built yet, so privacy mode cannot turn on; what capture needs from it is here.

#include <cstdint>
#include <vector>

namespace vorlyn::hostprivacy {

using CaptureFilterRebuildHook = void (*)();

// Window numbers (1 or more) of the overlay windows; empty while privacy mode is off.
std::vector<std::uint32_t> OverlayWindowIds();

// The function privacy mode calls after it showed or removed its overlays, so capture leaves them out of the
// picture again; null clears it.
void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook);
CaptureFilterRebuildHook CaptureFilterRebuild();

// Turns privacy mode on; true when it is on afterwards. Refuses without the capture pipeline's rebuild hook, since
// the overlays would then be captured and the viewer would see black; until the overlays exist it refuses always.
bool Enable();

// Turns privacy mode off (a viewer's request, its connection ending, or capture stopping).
void Disable();

bool IsActive();

}  // namespace vorlyn::hostprivacy
