#pragma once

// The chat boxes the card docks above, one per connection. Anchors are held weakly: a chat box destroyed while
// registered simply stops being one. Main thread.

#include <cstdint>

namespace vorlyn::platform::ui {
class Widget;
}

namespace vorlyn::remotecamera {

// Registers `view` as the chat box of the connection (the viewer's session id; 0 on the host), or removes the
// connection's chat box when null.
void SetChatAnchor(std::uint64_t connectionId, platform::ui::Widget* view);

// The connection's chat box; null when none is registered or it is gone.
platform::ui::Widget* ChatAnchor(std::uint64_t connectionId);

}  // namespace vorlyn::remotecamera
