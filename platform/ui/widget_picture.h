#pragma once

// Pictures of the process's own widgets and short turns of the event loop, for the offscreen self-test.

#include <chrono>
#include <cstdint>
#include <vector>

namespace vorlyn::platform::ui {

class Widget;

// The widget and everything inside it, drawn as it would be on screen at its current size and encoded as PNG;
// empty when there is nothing to draw or the encoding fails. Main thread.
std::vector<std::uint8_t> RenderWidgetPng(const Widget& widget);

// Handles the events (the main queue's blocks among them) that arrive within `duration`, then returns. Main thread.
void RunEventLoopFor(std::chrono::milliseconds duration);

}  // namespace vorlyn::platform::ui
