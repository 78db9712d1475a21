#pragma once

// The window of the camera panel of a camera call, which capture leaves out of the picture.

#include <cstdint>
#include <vector>

namespace vorlyn::remotecamera {

// The panel's window number, or empty while there is no panel. Callable from any thread.
std::vector<std::uint32_t> WindowIds();

// The panel records its window number once its window exists, and 0 when the window is gone.
void SetPanelWindowNumber(std::uint32_t windowNumber);

}  // namespace vorlyn::remotecamera
