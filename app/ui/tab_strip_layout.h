#pragma once

// The tab strip's metrics and the rectangles of its buttons: the account button, the session buttons shown while a
// remote-session tab is selected, and the update badge. Pure functions of the view's width and the account state.

#include <string>
#include <string_view>

#include "app/ui/primitives.h"

namespace vorlyn::ui {

constexpr double TabStripHeight() { return 46; }
// Kept free at the strip's left for the window's title-bar buttons.
constexpr double TrafficLightInset() { return 74; }

// Collapsed: the theme button takes no room and is never hit.
Rect ThemeButtonRect(double width);

// "Log In" signed out; the account's label signed in, or "Account" when it is empty.
std::string AccountButtonTitle(bool signedIn, std::string_view accountLabel);
// The width of that title in the account button's font (Poppins 11.5).
double AccountTitleWidth(bool signedIn, std::string_view accountLabel);

Rect LoginButtonRect(double width, bool signedIn, std::string_view accountLabel);
Rect LoginButtonRectForTitleWidth(double width, bool signedIn, double titleWidth);

// The buttons of a selected remote-session tab, right to left; all but the menu collapse at the menu's left edge
// when the strip has no room for them.
struct SessionButtonRects {
    Rect menu, refresh, chat, files, camera, record, reconnect;
};
SessionButtonRects SessionButtonsForLoginButton(double width, const Rect& loginButton);

Rect SessionMenuRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionRefreshRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionChatRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionFilesRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionCameraRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionRecordRect(double width, bool signedIn, std::string_view accountLabel);
Rect SessionReconnectRect(double width, bool signedIn, std::string_view accountLabel);

// The "Update available" badge: beside the account button outside a session, a 26-point square left of the
// session buttons in one.
Rect UpdateBadgeRect(double width, bool sessionTabSelected, bool signedIn, std::string_view accountLabel);
Rect UpdateBadgeRectFor(double width, bool sessionTabSelected, const Rect& loginButton, double badgeTextWidth);

}  // namespace vorlyn::ui
