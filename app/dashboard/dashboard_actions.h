#pragma once

// Where the dashboard's clicks go: a hit code becomes one named action, a navigation row selects a pane with the
// work that pane needs when it is shown, and a list row is connected to. Each action is a hook the application
// fills; a hook left unset (its owner is not there) does nothing, and the dashboard still redraws. Main thread.

#include <functional>
#include <string>
#include <string_view>

#include "app/dashboard/dashboard_surface.h"
#include "app/ui/hit_codes.h"
#include "app/ui/theme.h"

namespace vorlyn::app {

// The privacy panes of the system settings that the Permissions pane's rows open.
inline constexpr std::string_view kPrivacySettingsUrl = "x-apple.systempreferences:com.apple.preference.security";
inline constexpr std::string_view kPrivacyAccessibilityUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view kPrivacyScreenCaptureUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr std::string_view kPrivacyAllFilesUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
inline constexpr std::string_view kPrivacyMicrophoneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view kPrivacyCameraUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera";

// The viewer commands the session tab's camera and reconnect buttons run.
inline constexpr int kSessionCameraCommand = 2020;
inline constexpr int kSessionReconnectCommand = 2017;

// One hook per action a dashboard control runs.
struct DashboardTargets {
    std::function<void()> toggleTheme;
    std::function<void()> onLoginClick;
    std::function<void()> onCopyId;
    std::function<void()> onCopyAccessCode;
    std::function<void()> onRefreshAccessCode;
    std::function<void()> onDialFieldEnter;
    std::function<void()> onTogglePinVisible;
    std::function<void()> onRememberPasswords;
    std::function<void()> onDisconnect;
    std::function<void()> onClearHistory;
    std::function<void()> onAddDevice;
    std::function<void()> onRemoveDevice;
    std::function<void()> onProfileMenu;
    std::function<void()> onPassword;
    std::function<void(bool install)> onInstall;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onDeveloperToggle;
    std::function<void()> onThemeCombo;
    std::function<void()> onChatHistory;
    std::function<void(bool camera)> onDeviceMenu;
    std::function<void()> onLobbyToggleCamera;
    std::function<void()> onTestCamera;
    std::function<void()> onLobbyToggleMic;
    std::function<void()> onTestMic;
    std::function<void()> onNewMeeting;
    std::function<void()> onJoinMeeting;
    std::function<void()> onCopyMeetingCode;
    std::function<void()> confirmAndEndMeeting;
    std::function<void()> onDismissConnectCard;
    std::function<void()> onSessionMenu;
    std::function<void()> onSessionRefresh;
    std::function<void()> onSessionChat;
    std::function<void()> onSessionFiles;
    std::function<void(int command)> runViewerCommand;
    std::function<void()> onSessionRecording;
    std::function<void()> onLobbyCommit;
    std::function<void()> onLobbyCancel;
    std::function<void(ui::Pane pane)> selectPane;
    std::function<void()> onPermRefresh;
    std::function<void(std::string_view url)> onPermOpen;
    // After every code, known or not.
    std::function<void()> redraw;
};

// Runs the action of a control's hit code (1 to 54), then redraws; any other code only redraws.
void ActivateDashboardControl(const DashboardTargets& targets, ui::VyHit code);

// What showing a pane needs.
struct PaneSelectionHooks {
    // The status line and the relayout that ends every selection.
    DashboardSurface surface;
    // This machine hosts a meeting, or a call or meeting session runs.
    std::function<bool()> conversationActive;
    // The Calls pane's content, told whether a conversation runs.
    std::function<void(bool conversationActive)> refreshCalls;
    // Brings the running call or meeting to the front.
    std::function<void()> resumeConversation;
    // Records the pane process-wide and in the root view.
    std::function<void(ui::Pane pane)> showPane;
    std::function<void()> resetSettingsScroll;
    std::function<void()> refreshMediaLabels;
    // True while the calls user interface runs its self-test: the Company pane is then not activated.
    std::function<bool()> callsPreview;
    std::function<void()> activateCompany;
    std::function<void()> refreshRoster;
};

// Shows a pane. Calls with a conversation running brings that conversation forward and keeps the pane. The
// settings scroll offset survives switching between Settings and Permissions only.
void SelectDashboardPane(const PaneSelectionHooks& hooks, ui::Pane pane);

// The targets of list rows and what connecting to one does.
struct RowConnectHooks {
    // Empty outside the list.
    std::function<std::string(int row)> deviceTarget;
    std::function<std::string(int row)> historyTarget;
    std::function<std::string(int row)> recentTarget;
    // Marks a saved device as connected now.
    std::function<void(const std::string& target)> touchConnected;
    // Dials a listed target (only a device ID is dialled).
    std::function<void(const std::string& target)> dial;
};

// Connects to a row of the saved devices (`savedDevices`) or of the history: the History pane's row, or the recent
// list's when the History pane has none there. A saved device is marked connected before the dial.
void ConnectToListedRow(const RowConnectHooks& hooks, int row, bool savedDevices);

// Puts a row's target into the dial field and redraws; an empty target does nothing. Nothing is dialled.
void PutTargetInDialField(const std::string& target, const std::function<void(std::string_view)>& setDialText,
                          const DashboardSurface& surface);

}  // namespace vorlyn::app
