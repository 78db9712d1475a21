#pragma once

// The viewer commands: the integers that the session menu's items carry as tags and that the session tab's buttons
// run. Numbers that are not listed do nothing.

namespace vorlyn::viewer {

enum ViewerCommand : int {
    kCommandTaskManager = 2001,
    kCommandQuickLinkMenu = 2003,
    kCommandPasteClipboard = 2005,
    kCommandTypeClipboard = 2006,
    kCommandHostDiagnostics = 2007,
    kCommandPrivacyMode = 2008,
    kCommandElevation = 2009,
    kCommandSound = 2010,
    kCommandFiles = 2011,
    kCommandRestart = 2016,
    kCommandReconnect = 2017,
    kCommandChat = 2018,
    kCommandRefresh = 2019,
    kCommandCamera = 2020,
    kCommandRecording = 2021,
    kCommandChooseRecordingsFolder = 2022,
    kCommandOpenRecordingsFolder = 2023,
    kCommandAskRecording = 2024,
    kCommandScreen1 = 3001,
    kCommandScreen2 = 3002,
    kCommandAllScreens = 3003,
    kCommandScreen3 = 3004,
    kCommandScreen4 = 3005,
    kCommandPixelToPixel = 4101,
    kCommandFitToWindow = 4102,
    kCommandStretch = 4103,
};

}  // namespace vorlyn::viewer
