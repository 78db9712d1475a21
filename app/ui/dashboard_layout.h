#pragma once

// Every rectangle of the main window's self-drawn dashboard as a pure function of the view's size: the tab strip,
// the navigation column and each pane. Points, origin top left, y down. A rectangle whose left equals its right is
// collapsed: it takes no room, is never hit and draws nothing. Nothing here keeps state or allocates.

#include <cstdint>
#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

struct DashboardLayout {
    // Frame and tab strip
    Rect menuColumn, content, themeButton, loginButton;
    // Footer of the navigation column
    Rect idLabel, idValue, copyIdButton, accessCodeLabel, accessCodeValue, copyAccessCodeButton,
        refreshAccessCodeButton;
    // Remote pane
    Rect dialLabel, dialFieldFrame, connectButton, disconnectButton, pinFieldFrame, pinShowButton, rememberCheckbox;
    double menuRowsBottom = 0;
    Rect remoteCard, nameLabel, nameFieldFrame, orgLabel, orgFieldFrame, recentLabel, clearRecentButton, recentBox,
        recentListFrame;
    // History, Devices and Activity panes
    Rect listTitle, clearHistoryButton, listBox, listArea, addDeviceButton, removeDeviceButton;
    // Settings page state
    std::int32_t settingsCategory = 0;
    Rect recordingHeader, recordingBox, recordingFolderFrame, recordingAskFrame;
    // Settings page
    Rect networkHeader, networkProfileButton, accessHeader, passwordButton, accessNote, backgroundHeader,
        installButton, uninstallButton, backgroundNote, checkUpdatesFrame, automaticUpdatesFrame, updateActionFrame,
        versionLine, meetingsHeader, callFeaturesToggle, meetingsNote, appearanceHeader, appearanceBox, themeLabel,
        themeNote, themeDropdown, chatHeader, chatSectionBox, chatHistoryToggle, chatNote, cameraHeader,
        cameraDropdown, cameraToggle, microphoneHeader, microphoneDropdown, microphoneToggle, testCameraButton,
        testMicrophoneButton, micLevelMeter, cameraPreviewFrame;
    double settingsContentHeight = 0;
    Rect networkBox, accessBox, backgroundBox, meetingsBox, cameraBox, microphoneBox, previewBox;
    // Meetings pane, live meeting strip and embedded meeting room
    Rect startMeetingHeader, startMeetingBody, newMeetingButton, joinMeetingHeader, meetingCodeFrame,
        joinMeetingButton, meetingsFootnote, liveBar, liveText, copyCodeButton, endMeetingButton, meetingRoomFrame,
        startMeetingCard, joinMeetingCard;
    // Settings / Permissions sub tabs and the Permissions pane
    Rect settingsTab, permissionsTab, permissionsTitle, refreshPermissionsButton, openAllPermissionsButton,
        permissionsNote, accessibilityRow, screenRecordingRow, fullDiskRow, microphoneRow, cameraRow,
        accessibilityButton, screenRecordingButton, microphonePermissionButton, cameraPermissionButton,
        fullDiskButton;
    double permissionsContentHeight = 0;
};

// The whole dashboard for a view of width x height, the Settings / Permissions scroll offset and the account
// state (the account button measures its title). The Settings page comes out unpacked, in category 0.
DashboardLayout ComputeDashboard(double width, double height, double settingsScrollY, bool signedIn,
                                 std::string_view accountLabel);
// As above with the account button's title width already measured.
DashboardLayout ComputeDashboardForTitleWidth(double width, double height, double settingsScrollY, bool signedIn,
                                              double accountTitleWidth);

// Repacks the Settings page so that only the sections of one category (0 General, 1 Access, 2 Meetings,
// 3 Updates; clamped) show, stacked from the page's top; the others move off screen.
void SelectSettingsCategory(DashboardLayout& layout, int category);

}  // namespace vorlyn::ui
