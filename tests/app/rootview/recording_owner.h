#pragma once

#include <string>
#include <vector>

#include "app/rootview/dashboard_delegate.h"

namespace vorlyn::app::test {

// Writes down every call the dashboard makes on its owner, one line each.
class RecordingOwner : public VorlYNDashboardDelegate {
public:
    void DashboardActivate(ui::VyHit code) override { calls.push_back("activate " + std::to_string(code)); }
    void DashboardSelectPane(ui::Pane pane) override {
        calls.push_back("pane " + std::to_string(static_cast<int>(pane)));
    }
    void DashboardConnectToRow(std::int32_t row, RowListKind list) override {
        calls.push_back("connect " + std::to_string(row) + " list " + std::to_string(static_cast<int>(list)));
    }
    void DashboardSelectTarget(const std::string& target) override { calls.push_back("select " + target); }
    void DashboardEditAliasForTarget(const std::string& target) override { calls.push_back("alias " + target); }
    void DashboardTab(std::uint64_t tabId, bool close) override {
        calls.push_back("tab " + std::to_string(tabId) + (close ? " close" : ""));
    }

    std::vector<std::string> calls;
};

}  // namespace vorlyn::app::test
