#pragma once

// Privacy mode: black shields over every monitor blank this machine's screens for the person at it, while screen
// capture leaves the shields out and viewers go on seeing the real desktop. The shields come from the
// user-interface layer's factory and live on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/shield_windows.h"

namespace vorlyn::hostprivacy {

// True while privacy mode is on.
extern std::atomic<bool> g_privacyOverlayActive;

using CaptureFilterRebuildHook = void (*)();

// Installs the maker of shield windows. Call on the main thread: this thread counts as the main thread from then
// on (work of privacy mode runs on it through the main queue).
void SetShieldWindowFactory(std::shared_ptr<platform::ShieldWindowFactory> factory);

// Turns privacy mode on; true when it is on afterwards. Refuses without the capture pipeline's rebuild hook (the
// shields would be captured and the viewer would see black), without a factory or without monitors. Any thread;
// waits for the main thread, so never call it from a thread the main thread waits for.
bool Enable();

// Turns privacy mode off; any thread, never waits for the main thread.
void Disable();

// Window numbers of the current shields; empty while privacy mode is off. Any thread, never waits.
std::vector<std::uint32_t> OverlayWindowIds();

// The function privacy mode calls after its shields changed, so capture leaves them out again; null clears it.
void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook);
CaptureFilterRebuildHook CaptureFilterRebuild();

bool IsActive();

// Privacy mode never hides or changes the local pointer.
bool CursorsBlanked();
void RestoreCursorsIfOrphaned();

}  // namespace vorlyn::hostprivacy
