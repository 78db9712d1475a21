#pragma once

// Everything the main window paints itself, as one value: the root view gathers it from its own state and the
// other subsystems at the start of each paint, and PaintDashboardScene draws it with the UI kit's painters. Native
// subviews (text fields, lists, the activity log, session canvases) lie on top of this painting.

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/hit_codes.h"
#include "app/ui/tab_strip.h"
#include "app/ui/theme.h"

namespace vorlyn::app {

// Titles of the network profile dropdown, by profile number held within 0..3.
const char* NetworkProfileName(int profile);

struct PermissionStates {
    bool accessibility = false;
    bool screenRecording = false;
    bool microphone = false;
    bool camera = false;
};

struct DashboardScene {
    double width = 0;
    double height = 0;
    ui::DashboardLayout layout;

    // Root view state.
    ui::Pane pane = ui::Pane::Remote;
    std::int64_t hot = ui::kHitNone;
    std::uint64_t activeTabId = 0;
    std::uint64_t hotTabId = 0;
    bool activeTabIsMeeting = false;
    std::vector<ui::TabInfo> tabs;
    bool signedIn = false;
    std::string accountLabel;
    bool updateBadge = false;
    int connectPhase = 0;
    std::string connectTarget;
    std::string connectDetail;
    int failedStep = 0;
    int lobbyMode = 0;
    std::string lobbyCode;
    bool meetingActive = false;
    bool online = false;
    bool copiedIdRecently = false;
    bool copiedAccessCodeRecently = false;
    bool pinVisible = false;
    std::string statusLine;
    std::uint64_t chatOpenFor = 0;
    std::string passwordLabel;
    std::string cameraName;
    std::string micName;
    std::string testCameraLabel;
    std::string testMicLabel;
    int micLevel = 0;

    // The dashboard's inputs from elsewhere.
    std::string deviceId;
    std::string accessCode;
    int historyCount = 0;
    int deviceCount = 0;
    int selectedDeviceRow = -1;
    bool dialFocused = false;
    bool pinFocused = false;
    bool nameFocused = false;
    bool orgFocused = false;
    bool meetingCodeFocused = false;
    bool activeViewerSession = false;  // Disconnect is enabled
    bool rememberPasswords = false;
    bool callFeatures = false;
    int networkProfile = 0;
    bool runsAsBackgroundHost = false;
    bool machineServiceInstalled = false;
    ui::ThemeMode themeMode = ui::ThemeMode::System;
    bool chatHistory = true;
    bool cameraOn = false;
    bool microphoneOn = false;
    PermissionStates permissions;

    // The selected session tab.
    bool sessionExists = false;
    bool sessionSocketOpen = false;
    bool sessionRecording = false;
    bool sessionSupportsRecording = false;
    bool sessionSupportsCamera = false;
    bool remoteCameraBusy = false;
    bool filesOpen = false;
    bool filesAvailable = false;
    bool chatAvailable = false;
    int chatUnread = 0;
    // On a meeting tab: Calls for a direct call, else Meetings.
    ui::Pane meetingTabPane = ui::Pane::Meetings;
};

// The hovered navigation row: hot − 1000 for a menu row's code, else none (-1).
ui::Pane HotPane(std::int64_t hot);

// Paints the whole window and returns the tab strip's rectangles for hit testing.
std::vector<ui::TabRect> PaintDashboardScene(const DashboardScene& scene);

}  // namespace vorlyn::app
