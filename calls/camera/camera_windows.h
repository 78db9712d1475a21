#pragma once

// The camera card's window, which screen capture leaves out of the picture, and the card's pass-through of the
// pointer events injected for a viewer. Callable from any thread.

#include <cstdint>
#include <functional>
#include <vector>

namespace vorlyn::remotecamera {

// The card's window number while it is shown, else empty.
std::vector<std::uint32_t> WindowIds();

// The card records its window number when it shows and 0 when it hides.
void SetPanelWindowNumber(std::uint32_t windowNumber);

// Whether a camera call exists; set by the conversation.
void SetCallPresent(bool present);

// Makes the card let pointer events pass through to what lies beneath it (true) or take them (false); the change is
// in force at the X server when this returns. Remembered while the card is hidden and applied again when it shows.
void SetPanelIgnoresMouse(bool ignore);
bool PanelIgnoresMouse();

// Offers one injected pointer event to the card: false while no camera call exists, and the caller posts the event
// itself; otherwise the card lets it pass through, `post` runs here, and true.
bool PostRemoteMouseEvent(const std::function<bool()>& post);

}  // namespace vorlyn::remotecamera
