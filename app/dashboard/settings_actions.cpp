/*
 * Carries out the Settings pane's controls: each handler reads the current state from the
 * services, changes it, updates the pane's labels or status line and asks the surface to redraw or
 * lay out again. Device picks, device tests and the call-features switch first pass a check that
 * refuses them while a camera call runs. Saved choices are the link between picking and testing,
 * since the tests look up the device ID there. Microphone levels arrive on another thread and
 * reach the labels through the main queue.
 */
#include "app/dashboard/settings_actions.h"

#include <array>
#include <utility>

#include "app/ui/text.h"
#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/preferences.h"

namespace vorlyn::app {

namespace {

constexpr const char* kCameraCallNotice = "End the camera call before using meeting or device-test controls";

using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::MenuItemState;

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

}  // namespace

// Kept apart from SettingsActions so that a queued microphone level can check whether the pane
// still exists without referring to the actions.
struct SettingsActions::Pane {
    DashboardSurface surface;
    SettingsPaneLabels labels;
};

bool ChatHistoryEnabled(const platform::Preferences& preferences) {
    // An absent preference reads as true, so history is on until a false is stored.
    return preferences.GetBool(kChatHistoryEnabledKey).value_or(true);
}

SettingsActions::SettingsActions(DashboardSurface surface, SettingsServices& services,
                                 platform::Preferences& preferences, std::atomic<std::int32_t>& networkProfile,
                                 platform::MainQueue& queue)
    : services_(services),
      preferences_(preferences),
      networkProfile_(networkProfile),
      queue_(queue),
      pane_(std::make_shared<Pane>(Pane{std::move(surface), {}})) {}

SettingsActions::~SettingsActions() = default;

const SettingsPaneLabels& SettingsActions::Labels() const { return pane_->labels; }

// True means the notice has been shown and the caller must return without changing anything.
bool SettingsActions::RefusedDuringCameraCall(std::string_view notice) {
    if (!services_.CameraCallRunning()) return false;
    pane_->surface.ShowSessionNotice(notice);
    return true;
}

void SettingsActions::ShowDropdown(std::unique_ptr<Menu> menu, const ui::Rect& under) {
    // The member keeps the menu and its item callbacks alive after this function returns.
    // Assigning it destroys the previous dropdown, so pointers from OpenDropdown do not survive
    // the next one.
    dropdown_ = std::move(menu);
    pane_->surface.PopUpMenuUnder(*dropdown_, under);
}

void SettingsActions::OnProfileMenu() {
    static constexpr std::array<const char*, 4> kTitles = {"Automatic", "Best quality (local network)", "Balanced",
                                                           "Slow connection"};
    auto menu = std::make_unique<Menu>();
    const std::int32_t current = networkProfile_.load();
    for (std::size_t profile = 0; profile < kTitles.size(); ++profile) {
        // The position in kTitles is the stored profile value: picking "Balanced" carries tag 2
        // and stores 2. Reordering the titles would change what a pick means. A current value
        // outside 0 to 3 leaves every item unchecked.
        MenuItem& item = menu->AddItem(kTitles[profile], [this](MenuItem& chosen) { OnProfilePicked(chosen.Tag()); });
        item.SetTag(static_cast<int>(profile));
        item.SetState(std::int32_t(profile) == current ? MenuItemState::On : MenuItemState::Off);
    }
    ShowDropdown(std::move(menu), pane_->surface.Layout().networkProfileButton);
}

void SettingsActions::OnProfilePicked(int profile) {
    networkProfile_.store(profile);
    Log()->info("[UI] Network profile set to {}.", profile);
    pane_->surface.Redraw();
}

void SettingsActions::OnDeviceMenu(bool camera) {
    auto menu = std::make_unique<Menu>();
    const std::vector<MediaDevice> devices = camera ? services_.Cameras() : services_.Microphones();
    for (const MediaDevice& device : devices) {
        // The device is captured by value, because the local list is gone by the time an item is
        // chosen. The pick therefore saves the ID and name that were listed, even if the set of
        // devices has changed since.
        MenuItem& item = menu->AddItem(ui::ValidUtf8OrEmpty(device.name), [this, camera, device](MenuItem&) {
            if (camera) {
                OnCameraPicked(device);
            } else {
                OnMicPicked(device);
            }
        });
        item.SetRepresentedValue(device.id);
    }
    if (devices.empty()) menu->AddItem(camera ? "No cameras found" : "No microphones found").SetEnabled(false);
    const ui::DashboardLayout layout = pane_->surface.Layout();
    ShowDropdown(std::move(menu), camera ? layout.cameraDropdown : layout.microphoneDropdown);
}

void SettingsActions::OnCameraPicked(const MediaDevice& camera) {
    if (RefusedDuringCameraCall(kCameraCallNotice)) return;
    services_.SaveCameraChoice(camera.id, camera.name);
    // A running test is restarted so that the preview switches to the new camera; without one, the
    // pick is just saved.
    if (services_.CameraPreviewRunning()) {
        services_.StopCameraPreview();
        services_.StartCameraPreview(camera.id);
    }
    RefreshMediaLabels();
}

void SettingsActions::OnMicPicked(const MediaDevice& microphone) {
    if (RefusedDuringCameraCall(kCameraCallNotice)) return;
    // The save must come before the restart below, because StartMicTest takes no ID and reads the
    // saved one. The other way round, the test would reopen the old microphone.
    services_.SaveMicChoice(microphone.id, microphone.name);
    if (services_.MicPreviewRunning()) {
        services_.StopMicPreview();
        StartMicTest();
    }
    RefreshMediaLabels();
}

void SettingsActions::RefreshMediaLabels() {
    const SavedMediaDevices saved = services_.SavedDevices();
    SettingsPaneLabels& labels = pane_->labels;
    // A saved camera that is unplugged shows as "No camera selected", but the saved choice is not
    // cleared, so its name returns on a refresh after it is plugged in again. A present camera
    // saved without a name gets the generic label.
    if (!saved.cameraId.empty() && services_.CameraStillPresent(saved.cameraId)) {
        labels.cameraName = saved.cameraName.empty() ? "Camera" : saved.cameraName;
    } else {
        labels.cameraName = "No camera selected";
    }
    if (!saved.micId.empty() && services_.MicStillPresent(saved.micId)) {
        labels.micName = saved.micName.empty() ? "Microphone" : saved.micName;
    } else {
        labels.micName = "No microphone selected";
    }
    labels.passwordLabel = services_.HasUnattendedPassword() ? "Unattended password: SET (change or reset)"
                                                             : "Set unattended password";
    pane_->surface.Redraw();
}

std::string SettingsActions::SelectedCameraId() { return services_.SavedDevices().cameraId; }

std::string SettingsActions::SelectedMicId() { return services_.SavedDevices().micId; }

void SettingsActions::StartMicTest() {
    platform::MainQueue* queue = &queue_;
    // The callback runs on the capture thread, so it touches no labels and just posts the level.
    // It captures the queue pointer and a weak pane instead of `this`.
    services_.StartMicPreview(
        [queue, weak = std::weak_ptr<Pane>(pane_)](std::int32_t level) {
            queue->Post([weak, level] {
                // Locked on the queue's thread, where the labels are used; a level posted before
                // the pane was destroyed is dropped here.
                const std::shared_ptr<Pane> pane = weak.lock();
                if (!pane) return;
                pane->labels.micLevel = level;
                pane->surface.Redraw();
            });
        },
        SelectedMicId());
}

void SettingsActions::OnTestMic() {
    // The camera-call check comes first because it shows a notice; with call features off the
    // button does nothing, without a message.
    if (RefusedDuringCameraCall(kCameraCallNotice) || !services_.CallFeaturesEnabled()) return;
    SettingsPaneLabels& labels = pane_->labels;
    const DashboardSurface& surface = pane_->surface;
    if (services_.MicPreviewRunning()) {
        services_.StopMicPreview();
        labels.testMicLabel = "Test Mic";
        labels.micLevel = 0;
        surface.SetStatusLine("Mic test stopped.");
    } else if (SelectedMicId().empty()) {
        surface.SetStatusLine("Choose a microphone from the list above first.");
    } else {
        StartMicTest();
        // StartMicPreview returns no result, so success is read back from the running state before
        // the button changes to "Stop Mic".
        if (services_.MicPreviewRunning()) {
            labels.testMicLabel = "Stop Mic";
            surface.SetStatusLine("Speak - the bar should move.");
        } else {
            surface.SetStatusLine(
                "Could not open the microphone. Check that PulseAudio runs and the input is not muted.");
        }
    }
    surface.Redraw();
}

void SettingsActions::OnTestCamera() {
    if (RefusedDuringCameraCall(kCameraCallNotice) || !services_.CallFeaturesEnabled()) return;
    SettingsPaneLabels& labels = pane_->labels;
    const DashboardSurface& surface = pane_->surface;
    if (services_.CameraPreviewRunning()) {
        services_.StopCameraPreview();
        labels.testCameraLabel = "Test Camera";
        surface.SetStatusLine("Camera test stopped.");
        // Starting or stopping the preview asks for a new layout and not just a redraw. The branch
        // for a missing choice below changes only the status line, so a redraw is enough there.
        surface.Relayout();
        return;
    }
    const std::string cameraId = SelectedCameraId();
    if (cameraId.empty()) {
        surface.SetStatusLine("Choose a camera from the list above first.");
        surface.Redraw();
        return;
    }
    services_.StartCameraPreview(cameraId);
    if (services_.CameraPreviewRunning()) {
        labels.testCameraLabel = "Stop Camera";
        surface.SetStatusLine("You should see yourself in the preview.");
    } else {
        surface.SetStatusLine("Could not open the camera. Check it is connected and you are in the \"video\" group.");
    }
    surface.Relayout();
}

void SettingsActions::OnDeveloperToggle() {
    if (RefusedDuringCameraCall("End the camera call before changing call features")) return;
    // `enabled` is the state after the switch: with features on it is false, and the branch below
    // shuts everything down.
    const bool enabled = !services_.CallFeaturesEnabled();
    services_.SetCallFeaturesEnabled(enabled);
    const DashboardSurface& surface = pane_->surface;
    if (!enabled) {
        // The setting is already off at this point. Both previews are stopped whether or not they
        // run, and the labels are reset to match, so the pane does not offer to stop a test that
        // has ended. Turning features on opens no device.
        services_.ReleaseCallDevices();
        services_.StopMicPreview();
        services_.StopCameraPreview();
        SettingsPaneLabels& labels = pane_->labels;
        labels.testCameraLabel = "Test Camera";
        labels.testMicLabel = "Test Mic";
        labels.micLevel = 0;
        services_.EndHostedMeeting();
        services_.CloseLobby();
        surface.SetStatusLine("Call features off - camera and microphone released.");
    } else {
        surface.SetStatusLine("Call features on. Test your devices below.");
    }
    Log()->info("[UI] Call features (camera & mic) turned {}.", enabled ? "ON" : "OFF");
    surface.Relayout();
}

void SettingsActions::OnRememberPasswordsToggle() {
    const bool remember = !services_.RememberPasswords();
    services_.SetRememberPasswords(remember);
    // Filling in a saved password follows the setting change and happens on turning it on; turning
    // it off leaves the dial field to others.
    if (remember && autofill_) autofill_();
    pane_->surface.Redraw();
}

void SettingsActions::OnChatHistoryToggle() {
    // Toggling goes through ChatHistoryEnabled so that the default counts: with nothing stored,
    // the first toggle writes false, not true.
    preferences_.SetBool(kChatHistoryEnabledKey, !ChatHistoryEnabled(preferences_));
    pane_->surface.Redraw();
}

void SettingsActions::OnDisplayNameEdited(const std::string& text) {
    // The text is passed on as typed, empty included; the log records that an edit happened, not
    // the new name.
    services_.SetDisplayName(text);
    Log()->info("[UI] Display name updated.");
    pane_->surface.Redraw();
}

void SettingsActions::OnOrganizationEdited(const std::string& text) {
    services_.SetOrganization(text);
    Log()->info("[UI] Organization updated.");
    pane_->surface.Redraw();
}

}  // namespace vorlyn::app
