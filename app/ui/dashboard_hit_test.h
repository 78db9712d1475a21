#pragma once

// Which control of the self-drawn dashboard lies under a point, which tab of the tab strip, and how far the
// Settings and Permissions pages scroll. Pure functions of the layout and the window's state.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/ui/dashboard_layout.h"
#include "app/ui/hit_codes.h"
#include "app/ui/tab_strip.h"
#include "app/ui/theme.h"

namespace vorlyn::ui {

// What the hit test reads of the window besides the layout.
struct HitState {
    double viewWidth = 0;
    Pane pane = Pane::Remote;
    std::uint64_t activeTabId = 0;  // 0: the dashboard
    bool activeTabIsMeeting = false;
    int connectPhase = 0;  // the connect card is up while not 0
    int lobbyMode = 0;     // the Meetings pane's lobby is open while not 0
    bool meetingActive = false;
    bool updateBadgeShown = false;
    bool updateBadgeInSession = false;
    bool signedIn = false;
    std::string_view accountLabel;
    bool chatAvailable = false;   // for the active session tab
    bool filesAvailable = false;  // for the active session tab
    bool runsAsBackgroundHost = false;  // the installation's execution mode is 1: Uninstall replaces Install
};

VyHit TargetAt(const DashboardLayout& layout, const HitState& state, Point point);

struct TabHit {
    std::uint64_t tabId = 0;
    bool closing = false;
};

// A tab's close box before its body, an earlier tab before a later one.
std::optional<TabHit> TabHitAt(std::span<const TabRect> tabs, Point point);

// The Settings or Permissions page's scroll offset after a wheel step (positive deltas scroll towards the top),
// held between 0 and the page's length less the visible height plus 40.
double ScrolledPageOffset(const DashboardLayout& layout, Pane pane, double scrollY, double deltaY);

}  // namespace vorlyn::ui
