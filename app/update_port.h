#pragma once

// The one updater of the process, as the dashboard's update actions and controls reach it. Main thread only.

#include "app/dashboard/update_actions.h"
#include "app/ui/update_controls.h"

namespace vorlyn::app {

ui::UpdaterStatus ApplicationUpdaterStatus();
UpdaterPort ApplicationUpdaterPort();

}  // namespace vorlyn::app
