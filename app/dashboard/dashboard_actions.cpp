/*
 * Turns dashboard input into calls on hooks. ActivateDashboardControl maps a hit code to a hook,
 * SelectDashboardPane runs the work around a pane change in a fixed order, and the other two
 * functions deal with a row's target, to dial it or to put it in the dial field. No state is kept
 * here. The hooks are called directly, one after the other, so a step sees what the step before it
 * changed.
 */
#include "app/dashboard/dashboard_actions.h"

#include "app/ui/text.h"

namespace vorlyn::app {
namespace {

// Args is deduced from both the hook and the values, and the two must agree exactly. They do not
// for a hook taking const std::string&, because the argument deduces plain std::string, so those
// callers name the type themselves.
template <typename... Args>
void Call(const std::function<void(Args...)>& hook, Args... args) {
    if (hook) hook(args...);
}

}  // namespace

void ActivateDashboardControl(const DashboardTargets& t, ui::VyHit code) {
    switch (code) {
        case ui::ThemeToggle: Call(t.toggleTheme); break;
        case ui::Login: Call(t.onLoginClick); break;
        case ui::CopyId: Call(t.onCopyId); break;
        case ui::CopyAccessCode: Call(t.onCopyAccessCode); break;
        case ui::RefreshAccessCode: Call(t.onRefreshAccessCode); break;
        case ui::Connect: Call(t.onDialFieldEnter); break;
        case ui::TogglePinVisible: Call(t.onTogglePinVisible); break;
        case ui::RememberPasswords: Call(t.onRememberPasswords); break;
        case ui::Disconnect: Call(t.onDisconnect); break;
        case ui::ClearHistory: Call(t.onClearHistory); break;
        case ui::AddDevice: Call(t.onAddDevice); break;
        case ui::RemoveDevice: Call(t.onRemoveDevice); break;
        case ui::NetworkProfile: Call(t.onProfileMenu); break;
        case ui::UnattendedPassword: Call(t.onPassword); break;
        case ui::Install: Call(t.onInstall, true); break;
        case ui::Uninstall: Call(t.onInstall, false); break;
        case ui::CheckForUpdates:
        case ui::UpdateBadge: Call(t.onCheckForUpdates); break;
        case ui::CallFeatures: Call(t.onDeveloperToggle); break;
        case ui::ThemeCombo: Call(t.onThemeCombo); break;
        case ui::ChatHistory: Call(t.onChatHistory); break;
        // The flag picks the device kind: true here for the camera, false at MicrophoneMenu.
        case ui::CameraMenu: Call(t.onDeviceMenu, true); break;
        case ui::CameraToggle:
        case ui::LobbyCamera: Call(t.onLobbyToggleCamera); break;
        case ui::TestCamera: Call(t.onTestCamera); break;
        case ui::MicrophoneMenu: Call(t.onDeviceMenu, false); break;
        case ui::MicrophoneToggle:
        case ui::LobbyMicrophone: Call(t.onLobbyToggleMic); break;
        case ui::TestMicrophone: Call(t.onTestMic); break;
        case ui::NewMeeting: Call(t.onNewMeeting); break;
        case ui::JoinMeeting: Call(t.onJoinMeeting); break;
        case ui::CopyMeetingCode: Call(t.onCopyMeetingCode); break;
        case ui::EndMeeting: Call(t.confirmAndEndMeeting); break;
        case ui::DismissConnectCard: Call(t.onDismissConnectCard); break;
        case ui::SessionMenu: Call(t.onSessionMenu); break;
        case ui::SessionRefresh: Call(t.onSessionRefresh); break;
        case ui::SessionChat: Call(t.onSessionChat); break;
        case ui::SessionFiles: Call(t.onSessionFiles); break;
        // A click here calls runViewerCommand with 2020 and then redraws; SessionReconnect takes
        // the same path with 2017.
        case ui::SessionCamera: Call(t.runViewerCommand, kSessionCameraCommand); break;
        case ui::SessionRecording: Call(t.onSessionRecording); break;
        case ui::SessionReconnect: Call(t.runViewerCommand, kSessionReconnectCommand); break;
        case ui::LobbyCommit: Call(t.onLobbyCommit); break;
        case ui::LobbyCancel: Call(t.onLobbyCancel); break;
        case ui::SettingsTab: Call(t.selectPane, ui::Pane::Settings); break;
        case ui::PermissionsTab: Call(t.selectPane, ui::Pane::Permissions); break;
        case ui::PermissionsRefresh: Call(t.onPermRefresh); break;
        case ui::PermissionsOpenAll: Call(t.onPermOpen, kPrivacySettingsUrl); break;
        case ui::PermissionAccessibility: Call(t.onPermOpen, kPrivacyAccessibilityUrl); break;
        case ui::PermissionScreenRecording: Call(t.onPermOpen, kPrivacyScreenCaptureUrl); break;
        case ui::PermissionFullDiskAccess: Call(t.onPermOpen, kPrivacyAllFilesUrl); break;
        case ui::PermissionMicrophone: Call(t.onPermOpen, kPrivacyMicrophoneUrl); break;
        case ui::PermissionCamera: Call(t.onPermOpen, kPrivacyCameraUrl); break;
        default: break;
    }
    // Comes after the action so that the repaint can show what the action changed.
    Call(t.redraw);
}

void SelectDashboardPane(const PaneSelectionHooks& hooks, ui::Pane pane) {
    if (pane == ui::Pane::Calls) {
        // An unset conversationActive hook counts as no conversation, and the Calls pane is then
        // shown like the others.
        const bool active = hooks.conversationActive && hooks.conversationActive();
        Call(hooks.refreshCalls, active);
        // Returning from this branch skips showPane, the status line and the relayout.
        // refreshCalls has already run by then, with true.
        if (active) {
            Call(hooks.resumeConversation);
            return;
        }
    }
    // For Pane::Meetings the order is showPane, empty status line, resetSettingsScroll,
    // refreshRoster, Relayout. The relayout comes last so that it works on the content the hooks
    // have just put in place.
    Call(hooks.showPane, pane);
    hooks.surface.SetStatusLine("");
    if (pane == ui::Pane::Settings) {
        Call(hooks.refreshMediaLabels);
    } else if (pane != ui::Pane::Permissions) {
        Call(hooks.resetSettingsScroll);
        // Without a callsPreview hook the inner test is false, so the company is activated.
        if (pane == ui::Pane::Company && !(hooks.callsPreview && hooks.callsPreview())) Call(hooks.activateCompany);
        if (pane == ui::Pane::Meetings) Call(hooks.refreshRoster);
    }
    hooks.surface.Relayout();
}

void ConnectToListedRow(const RowConnectHooks& hooks, int row, bool savedDevices) {
    // An unset list and a row outside the list both give an empty string. The std::string is built
    // within the same expression because the text returned by list(row) is a temporary that ends
    // with it.
    const auto targetOf = [row](const std::function<std::string(int)>& list) {
        return list ? std::string(ui::ValidUtf8OrEmpty(list(row))) : std::string();
    };
    std::string target;
    if (savedDevices) {
        target = targetOf(hooks.deviceTarget);
        if (!target.empty()) Call<const std::string&>(hooks.touchConnected, target);
    } else {
        target = targetOf(hooks.historyTarget);
        // The same row number is used for both lists: if row 3 has no history target, row 3 of the
        // recent list is tried.
        if (target.empty()) target = targetOf(hooks.recentTarget);
    }
    if (!target.empty()) Call<const std::string&>(hooks.dial, target);
}

void PutTargetInDialField(const std::string& target, const std::function<void(std::string_view)>& setDialText,
                          const DashboardSurface& surface) {
    // Returns before the redraw too, and leaves the text already in the field as it is.
    if (target.empty()) return;
    if (setDialText) setDialText(ui::ValidUtf8OrEmpty(target));
    surface.Redraw();
}

}  // namespace vorlyn::app
