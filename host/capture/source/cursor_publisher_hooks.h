#pragma once

// The cursor publisher lives in the host session above the capture library and needs the display snapshot from
// here, so capture start and stop reach it through two hooks that the host session installs. Without hooks they
// do nothing.

namespace vorlyn {

using CursorPublisherHook = void (*)();

// Installs the start and stop functions; null clears one. Call before capture can start.
void SetCursorPublisherHooks(CursorPublisherHook start, CursorPublisherHook stop);

void StartCursorPublisherHook();
void StopCursorPublisherHook();

}  // namespace vorlyn
