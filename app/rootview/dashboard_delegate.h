#pragma once

// Where every click on the self-drawn dashboard ends: the root view and its row lists do no work of their own and
// hand each click to their owner through this interface, which the application delegate implements.

#include <cstdint>
#include <string>

#include "app/ui/hit_codes.h"
#include "app/ui/theme.h"

namespace vorlyn::app {

// Which store a row list shows.
enum class RowListKind : std::int32_t {
    kHistory = 0,  // the Remote pane's recent list and the History pane's list
    kDevices = 1,  // the Devices pane's saved devices
};

class VorlYNDashboardDelegate {
public:
    virtual ~VorlYNDashboardDelegate() = default;

    // A control of the dashboard was clicked; 0 and unknown codes only redraw.
    virtual void DashboardActivate(ui::VyHit code) = 0;
    virtual void DashboardSelectPane(ui::Pane pane) = 0;
    // A row was double-clicked or chosen "Connect" in its context menu.
    virtual void DashboardConnectToRow(std::int32_t row, RowListKind list) = 0;
    // A row was selected: its target goes into the dial field.
    virtual void DashboardSelectTarget(const std::string& target) = 0;
    virtual void DashboardEditAliasForTarget(const std::string& target) = 0;
    // A session tab was chosen (`close` false) or its close box clicked (`close` true); tab 0 is the dashboard.
    virtual void DashboardTab(std::uint64_t tabId, bool close) = 0;
};

}  // namespace vorlyn::app
