#pragma once

// The overlays painted over the dashboard's pane: the card that follows an outgoing connection, and the meeting
// lobby between choosing a meeting and entering it.

#include <string_view>

#include "app/ui/dashboard_layout.h"

namespace vorlyn::ui {

// The card's phases: 0 no card, 1 to 4 the steps in order, 6 failed.
inline constexpr int kConnectPhaseNone = 0;
inline constexpr int kConnectPhaseFailed = 6;

// `failedStep` is the phase reached when the failure came (0 to 4, or 6 after another failure). Phase 0 draws
// nothing.
void DrawConnectCard(const DashboardLayout& layout, int phase, std::string_view target, std::string_view detail,
                     bool buttonHot, int failedStep);

// hot: 0 nothing, 1 the microphone toggle, 2 the camera toggle, 3 the commit button, 4 Cancel.
void DrawLobby(const DashboardLayout& layout, bool starting, std::string_view code, bool microphoneOn, bool cameraOn,
               int hot);

}  // namespace vorlyn::ui
