#pragma once

// The connect card shown over the content while a dial runs, and the meeting lobby's card.

#include "app/ui/dashboard_layout.h"

namespace vorlyn::ui {

// 40 points above the content's vertical centre, never closer than 24 to its top; 280 to 430 wide.
Rect ConnectCardRect(const DashboardLayout& layout);
// The card's one button: 96 x 32, inset 20 from the right and 18 from the bottom.
Rect ConnectCardButtonRect(const DashboardLayout& layout);

struct LobbyLayout {
    Rect card, title, preview, micButton, cameraButton, statusLine, commitButton, cancelButton;
};

LobbyLayout ComputeLobbyLayout(const DashboardLayout& layout);

}  // namespace vorlyn::ui
