#pragma once

#include <chrono>
#include <functional>

namespace vorlyn::platform::ui {

// Runs the block on the main thread and waits for it. On the main thread it runs at once. From another
// thread it goes through the main queue; when the main thread has not started it within `timeout` (it is
// busy), the block is dropped and the call returns false. A block that has started is always waited for, so
// it may use the caller's stack.
bool RunOnMainThreadAndWait(std::function<void()> block, std::chrono::milliseconds timeout);

}  // namespace vorlyn::platform::ui
