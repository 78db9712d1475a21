/*
 * Puts control hits and navigation row hits into one range of integers, so a single value tells
 * which of the two was hit: from 1000 up it is a row, and subtracting 1000 gives its pane.
 */
#pragma once

// What lies under a point of the self-drawn dashboard: 0 nothing, 1 to 54 a control, 1000 + pane a row of the
// navigation column.

#include <cstdint>

namespace vorlyn::ui {

// Unscoped, so the names stand directly in vorlyn::ui and must not clash with others there. The
// fixed underlying type lets it hold a sum such as 1000 + 3 = 1003, which no enumerator names.
enum VyHit : std::int32_t {
    kHitNone = 0,
    ThemeToggle = 1,
    Login = 2,
    CopyId = 3,
    CopyAccessCode = 4,
    RefreshAccessCode = 5,
    Connect = 6,
    TogglePinVisible = 7,
    RememberPasswords = 8,
    Disconnect = 9,
    ClearHistory = 10,
    AddDevice = 11,
    RemoveDevice = 12,
    NetworkProfile = 13,
    UnattendedPassword = 14,
    Install = 15,
    Uninstall = 16,
    CheckForUpdates = 17,
    UpdateBadge = 18,
    CallFeatures = 21,
    ThemeCombo = 22,
    ChatHistory = 23,
    CameraMenu = 24,
    CameraToggle = 25,
    TestCamera = 26,
    MicrophoneMenu = 27,
    MicrophoneToggle = 28,
    TestMicrophone = 29,
    NewMeeting = 30,
    JoinMeeting = 31,
    CopyMeetingCode = 32,
    EndMeeting = 33,
    DismissConnectCard = 34,
    SessionMenu = 35,
    SessionRefresh = 36,
    SessionChat = 37,
    SessionFiles = 38,
    SessionCamera = 39,
    SessionRecording = 40,
    SessionReconnect = 41,
    LobbyMicrophone = 42,
    LobbyCamera = 43,
    LobbyCommit = 44,
    LobbyCancel = 45,
    SettingsTab = 46,
    PermissionsTab = 47,
    PermissionsRefresh = 48,
    PermissionsOpenAll = 49,
    PermissionAccessibility = 50,
    PermissionScreenRecording = 51,
    PermissionFullDiskAccess = 52,
    PermissionMicrophone = 53,
    PermissionCamera = 54,
    kHitMenuRowBase = 1000,  // + the row's pane
};

}  // namespace vorlyn::ui
