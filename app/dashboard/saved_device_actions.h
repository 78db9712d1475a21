#pragma once

// The saved devices and the connection history as the dashboard changes them: clearing the history, naming (saving)
// a device through a sheet and removing a saved device, each after a question on the main window, with the outcome
// in the status line. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/dashboard/dashboard_surface.h"

namespace vorlyn {
class VySheetController;
}

namespace vorlyn::platform {
class MainQueue;
}

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::app {

// The two lists and the dashboard's views of them.
struct SavedDeviceHooks {
    // The name saved for a device ID or address; empty when none.
    std::function<std::string(const std::string& target)> aliasFor;
    // Saves a device under a name; false when the saved-devices file was not written.
    std::function<bool(const std::string& target, const std::string& name)> save;
    // True only when something was removed and the file written.
    std::function<bool(const std::string& target)> remove;
    // True only when the emptied history was written.
    std::function<bool()> clearHistory;
    // The Devices pane's list: the selected row (-1 for none), a row's target (empty outside the list), dropping the
    // selection and taking a fresh copy of the saved devices.
    std::function<int()> selectedDevice;
    std::function<std::string(int row)> deviceTarget;
    std::function<void()> clearDeviceSelection;
    std::function<void()> reloadDevices;
    // The History pane's list and the Remote pane's recent list.
    std::function<void()> reloadHistory;
};

class SavedDeviceActions {
public:
    // Questions and the naming sheet hang on `window`; a closed sheet is released on `queue`. Both outlive the
    // actions.
    SavedDeviceActions(DashboardSurface surface, SavedDeviceHooks hooks, platform::ui::Window& window,
                       platform::MainQueue& queue);
    ~SavedDeviceActions();
    SavedDeviceActions(const SavedDeviceActions&) = delete;
    SavedDeviceActions& operator=(const SavedDeviceActions&) = delete;

    void OnClearHistory();
    // Opens the naming sheet for a target (empty: both fields empty), prefilled with the target and its name.
    void EditAliasForTarget(const std::string& target);
    // Names the selected saved device, or a new one when none is selected.
    void OnAddDevice();
    void OnRemoveDevice();

    // The naming sheet while it is open; null otherwise.
    VySheetController* OpenSheet() const;

private:
    struct Shared;

    platform::ui::Window& window_;
    // Held weakly by the question and sheet completions: an answer after the actions are gone does nothing.
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlyn::app
