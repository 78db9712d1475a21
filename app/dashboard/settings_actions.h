#pragma once

// The Settings pane's actions: the network profile this machine streams with, the call-features switch, the
// camera and microphone for calls with their tests, remembered connection passwords, the chat history switch and
// the name and organisation this machine announces. They report in the status line and write the labels the pane
// shows. Dropdowns list what is present when they open, and a pick carries the device the user saw. Main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dashboard/dashboard_surface.h"
#include "app/dashboard/settings_services.h"
#include "platform/ui/menu.h"

namespace vorlyn::platform {
class MainQueue;
class Preferences;
}  // namespace vorlyn::platform

namespace vorlyn::app {

inline constexpr const char* kChatHistoryEnabledKey = "ChatHistoryEnabled";

// What the Settings pane shows for the devices and the unattended password.
struct SettingsPaneLabels {
    std::string cameraName = "No camera selected";
    std::string micName = "No microphone selected";
    std::string testCameraLabel = "Test Camera";
    std::string testMicLabel = "Test Mic";
    std::int32_t micLevel = 0;  // 0 to 100
    std::string passwordLabel = "Set unattended password";
};

// Whether chat transcripts are kept on this machine; on while never chosen.
bool ChatHistoryEnabled(const platform::Preferences& preferences);

class SettingsActions {
public:
    // Everything passed outlives the actions; the level of the microphone test reaches the pane through `queue`.
    SettingsActions(DashboardSurface surface, SettingsServices& services, platform::Preferences& preferences,
                    std::atomic<std::int32_t>& networkProfile, platform::MainQueue& queue);
    ~SettingsActions();
    SettingsActions(const SettingsActions&) = delete;
    SettingsActions& operator=(const SettingsActions&) = delete;

    // What a dialled target's saved password is filled in by, once remembering is turned on (unset: nothing).
    void SetAutofillDialPassword(std::function<void()> autofill) { autofill_ = std::move(autofill); }

    void OnProfileMenu();
    void OnProfilePicked(int profile);

    // The camera (true) or microphone dropdown under its control.
    void OnDeviceMenu(bool camera);
    void OnCameraPicked(const MediaDevice& camera);
    void OnMicPicked(const MediaDevice& microphone);
    void RefreshMediaLabels();
    std::string SelectedCameraId();
    std::string SelectedMicId();
    void StartMicTest();
    void OnTestMic();
    void OnTestCamera();

    // The call-features switch.
    void OnDeveloperToggle();
    void OnRememberPasswordsToggle();
    void OnChatHistoryToggle();
    // The end of an edit of the name or organisation field.
    void OnDisplayNameEdited(const std::string& text);
    void OnOrganizationEdited(const std::string& text);

    const SettingsPaneLabels& Labels() const;
    // The dropdown last popped up (null before the first); it lives until the next one.
    platform::ui::Menu* OpenDropdown() const { return dropdown_.get(); }

private:
    struct Pane;

    // Shows the camera-call notice and answers true while a camera call runs.
    bool RefusedDuringCameraCall(std::string_view notice);
    void ShowDropdown(std::unique_ptr<platform::ui::Menu> menu, const ui::Rect& under);

    SettingsServices& services_;
    platform::Preferences& preferences_;
    std::atomic<std::int32_t>& networkProfile_;
    platform::MainQueue& queue_;
    std::function<void()> autofill_;
    // Shared with the microphone level's posted blocks, which hold it weakly.
    std::shared_ptr<Pane> pane_;
    std::unique_ptr<platform::ui::Menu> dropdown_;
};

}  // namespace vorlyn::app
