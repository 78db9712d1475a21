#pragma once

// The self-test's layout phases: the navigation column and every pane, the tab strip with its account and session
// controls, and the compact Settings and Permissions panes.

namespace vorlyn::selftest {

class PreviewWindow;

void RunNavigationPhase(PreviewWindow& window);
void RunTabStripPhase(PreviewWindow& window);
void RunSettingsPhase(PreviewWindow& window);

}  // namespace vorlyn::selftest
