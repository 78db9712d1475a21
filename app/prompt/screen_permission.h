#pragma once

// Whether this process may capture the screen, and the notice that tells the person at this Mac
// when it may not.

#include <functional>
#include <optional>

namespace vorlyn::macpermissions {

// True when this process may capture the screen: the decision installed with
// SetScreenCaptureAvailability (the capture layer's), or true while none is installed. An X11
// display lets every client of it read the screen, so there is no permission to ask for; a display
// that cannot be captured is one that does not open or lacks what capture needs. Tests override the
// answer. Any thread.
bool ScreenCaptureAvailable();

// Installs the decision ScreenCaptureAvailable gives (an empty function removes it).
void SetScreenCaptureAvailability(std::function<bool()> available);

// Tells the person at this Mac that screen capture needs a permission: posts the installed notice
// to the main queue. Does nothing while no notice is installed or the calls self-test runs; callers
// at the login window, where nobody can read it, do not call it.
void ShowScreenCaptureRequired();

// Installs the notice that the user interface shows (an empty function removes it).
void SetScreenCaptureRequiredNotice(std::function<void()> notice);

// For tests: forces the answer of ScreenCaptureAvailable; nullopt restores the real one.
void SetScreenCaptureAvailableForTesting(std::optional<bool> available);

}  // namespace vorlyn::macpermissions
