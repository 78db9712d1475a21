#pragma once

// Painters of the tab strip's pills: the account button, the update badge and a session tab's buttons. Each draws
// one control into the current drawing pass for the state given; none keeps state or hit-tests.

#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

void DrawLoginButton(const Rect& rect, bool hot, bool signedIn, std::string_view label);
// Compact: the symbol alone, shown while a session tab is in front.
void DrawUpdateBadge(const Rect& rect, bool hot, bool compact);
void DrawSessionMenuButton(const Rect& rect, bool hot);
// Nothing for an empty rect.
void DrawSessionRefreshButton(const Rect& rect, bool hot);
// A titled pill; a badge of 1 or more shows as a red count ("9+" above 9). Nothing for an empty rect.
void DrawSessionPillButton(const Rect& rect, std::string_view title, bool hot, bool active, bool enabled, int badge);
void DrawSessionChatButton(const Rect& rect, bool hot, bool active, bool enabled, int unread);

}  // namespace vorlyn::ui
