#pragma once

// A viewer session on screen: its canvas in a tab of the main window, and the connect splash that covers the canvas
// until the first complete picture has been presented on it. The splash comes back whenever the picture loses its
// base, asks the host for a keyframe when nothing complete arrived after 3 s, and tells the user after 20 s (or at
// once when presentation failed for good) that the picture is not coming. Main thread only; the views reach the
// window through the installed SessionTabHost.

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlyn {
class ViewerSession;
}

namespace vorlyn::viewer {

class RemoteDesktopCanvasView;
class VyRecoveryOverlayView;

inline constexpr double kSplashKeyframeAfterSeconds = 3.0;
inline constexpr double kSplashGiveUpAfterSeconds = 20.0;
inline constexpr char kSplashPreparing[] = "Preparing the remote screen";
inline constexpr char kSplashNotReady[] =
    "The remote picture is not ready. Reconnect or check the host's screen permission.";
inline constexpr char kSplashCouldNotRecover[] =
    "The remote picture could not recover. Close this connection and reconnect.";

// Makes the session's canvas, registers it with the tab host, connects the renderer to it and shows its tab; null
// without a tab host or a session.
RemoteDesktopCanvasView* AttachViewerCanvasForSession(const std::shared_ptr<ViewerSession>& session);
// Removes the session's canvas (and its splash); the dashboard becomes active when it was the active tab.
void DetachViewerCanvasForSession(std::uint64_t sessionId);
RemoteDesktopCanvasView* CanvasForSession(std::uint64_t sessionId);

void ShowConnectSplash(std::uint64_t sessionId);
void EndConnectSplash(std::uint64_t sessionId);
VyRecoveryOverlayView* SplashForSession(std::uint64_t sessionId);
// One step of the splash timer (every 0.05 s while a splash exists).
void ConnectSplashTick();
bool SplashTimerRunning();

// Installs the receive loop's hooks for canvases, picture resets and pointer shapes: the application calls it once
// on the main thread, beside SetSessionTabHost.
void InstallSessionCanvasHooks();

// Seconds of the clock the splash measures with; the default is the steady clock. For tests.
void SetSplashClock(std::function<double()> clock);

}  // namespace vorlyn::viewer
