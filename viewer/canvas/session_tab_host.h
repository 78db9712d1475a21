#pragma once

// What the main window offers the viewer's session views: the root view that holds them, its tables of
// per-session views, the active tab and its layout. The application installs one host when its window
// exists; the viewer reaches it only on the main thread.

#include <cstdint>
#include <map>
#include <string_view>

#include "platform/ui/view.h"

namespace vorlyn::viewer {

class SessionTabHost {
public:
    virtual ~SessionTabHost() = default;

    // The root view: canvases and overlays are added to it as subviews.
    virtual platform::ui::View& Root() = 0;

    // Per-session views keyed by session id, kept by the root view. The viewer adds and removes entries
    // and the views themselves; the root view sizes, shows and hides them in Relayout.
    virtual std::map<std::uint64_t, platform::ui::View*>& Canvases() = 0;
    virtual std::map<std::uint64_t, platform::ui::View*>& SplashOverlays() = 0;
    virtual std::map<std::uint64_t, platform::ui::View*>& RecoveryOverlays() = 0;

    // 0 is the dashboard, otherwise the session id of the active tab.
    virtual std::uint64_t ActiveTabId() const = 0;
    virtual bool ActiveTabIsMeeting() const = 0;
    // Makes the tab active (0: the dashboard) and lays the window out again.
    virtual void ShowTab(std::uint64_t sessionId) = 0;
    virtual void Relayout() = 0;
    // Brings the main window to the front as key window.
    virtual void BringWindowToFront() = 0;

    // The session whose support chat is open, 0 for none.
    virtual std::uint64_t ChatOpenFor() const = 0;
    virtual void SetChatOpenFor(std::uint64_t sessionId) = 0;

    // Shows one short notice in the toast above the session area.
    virtual void ShowSessionNotice(std::string_view text) = 0;
};

// Installed by the application on the main thread; null until then and after the window is gone.
void SetSessionTabHost(SessionTabHost* host);
SessionTabHost* InstalledSessionTabHost();

}  // namespace vorlyn::viewer
