/*
 * Computes where the buttons at the strip's right end lie, working leftwards from the window's
 * right edge. The account button comes first, its width following its title; the session buttons
 * hang off its left edge, and the update badge off whichever is leftmost. A longer account label
 * therefore moves everything to its left. Nothing is stored or painted, so painters and hit tests
 * get equal rectangles as long as they pass equal arguments.
 */
#include "app/ui/tab_strip_layout.h"

#include <algorithm>
#include <cmath>

#include "app/ui/fonts.h"
#include "platform/ui/draw/fonts.h"

namespace vorlyn::ui {

namespace {

constexpr double kButtonTop = 10;
constexpr double kButtonBottom = 36;
constexpr double kNarrowWidth = 1100;
constexpr double kRoomForSessionButtons = 264;
constexpr const char* kUpdateBadgeText = "Update available";
// What a long account label leaves free at the strip's left: the title-bar inset and the gap after it (94), the
// selected tab at its least width (76), its margin (12) and the "Update available" badge with its gap (about 160).
constexpr double kRoomLeftOfAccount = 344;

double StripFontWidth(std::string_view text) {
    return platform::ui::MeasureTextWidth(PoppinsFont(11.5, platform::ui::kWeightRegular), text);
}

Rect Strip(double left, double right) { return {left, kButtonTop, right, kButtonBottom}; }

// A button of `width` whose right edge is `right`.
Rect EndingAt(double right, double width) { return Strip(right - width, right); }

SessionButtonRects SessionButtons(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtonsForLoginButton(width, LoginButtonRect(width, signedIn, accountLabel));
}

}  // namespace

Rect ThemeButtonRect(double width) { return Strip(width - 6, width - 6); }

// DrawLoginButton spells out the same titles itself; if the two differ, the button is sized for
// other text than it shows.
std::string AccountButtonTitle(bool signedIn, std::string_view accountLabel) {
    if (!signedIn) return "Log In";
    return accountLabel.empty() ? std::string("Account") : std::string(accountLabel);
}

double AccountTitleWidth(bool signedIn, std::string_view accountLabel) {
    return StripFontWidth(AccountButtonTitle(signedIn, accountLabel));
}

// Takes the title width ready-made, so a caller that already holds it can lay out the button
// without measuring text again.
Rect LoginButtonRectForTitleWidth(double width, bool signedIn, double titleWidth) {
    const double right = width - 16;
    // A title of 80.3 points rounds up to 81 and gives a 127-point button.
    const double wanted = std::max(signedIn ? 100.0 : 76.0, std::ceil(titleWidth) + 46);
    // The cap keeps a long label from pushing into the tabs, but does not fall below 100, so it
    // can't undercut either minimum above. A width of 800 allows 784 - 344 = 440; a width of 400
    // would allow 40 and gets 100.
    const double capped = std::min(wanted, std::max(right - kRoomLeftOfAccount, 100.0));
    return Strip(right - capped, right);
}

Rect LoginButtonRect(double width, bool signedIn, std::string_view accountLabel) {
    return LoginButtonRectForTitleWidth(width, signedIn, AccountTitleWidth(signedIn, accountLabel));
}

SessionButtonRects SessionButtonsForLoginButton(double width, const Rect& loginButton) {
    const bool narrow = width < kNarrowWidth;
    const double menuWidth = narrow ? 66 : 96;
    const double menuLeft = loginButton.left - 10 - menuWidth;
    // The wide figure is the six buttons, 84 + 76 + 76 + 80 + 76 + 96 = 488, plus six gaps of 8,
    // which makes 536. Changing a wide button or gap below means changing this sum too.
    const double group = narrow ? 361 : 536;
    SessionButtonRects rects;
    rects.menu = Strip(menuLeft, loginButton.left - 10);
    // Zero width but a real position: painters draw nothing for it, while its left edge still
    // tells callers where the group begins.
    const Rect collapsed = Strip(menuLeft, menuLeft);
    // The group is shown whole or not at all. At width 1200 with a 100-point account button,
    // menuLeft is 978 and 978 - 536 = 442, so it fits; a result under 264 leaves the menu button
    // alone.
    if (menuLeft - group < kRoomForSessionButtons) {
        rects.refresh = rects.chat = rects.files = rects.camera = rects.record = rects.reconnect = collapsed;
        return rects;
    }
    rects.refresh = narrow ? collapsed : EndingAt(menuLeft - 8, 84);
    // Below kNarrowWidth Refresh is dropped and Chat takes its place beside the menu. Each later
    // rect starts from the one before it, so the order of these assignments matters.
    const double chatRight = narrow ? menuLeft - 8 : rects.refresh.left - 8;
    rects.chat = EndingAt(chatRight, narrow ? 56 : 76);
    rects.files = EndingAt(rects.chat.left - 8, narrow ? 56 : 76);
    rects.camera = EndingAt(rects.files.left - (narrow ? 5 : 8), narrow ? 64 : 80);
    rects.record = EndingAt(rects.camera.left - 8, 76);
    rects.reconnect = EndingAt(rects.record.left - (narrow ? 5 : 8), narrow ? 84 : 96);
    return rects;
}

// This and the accessors below compute the whole group, title measurement included, on every call.
// For several rects at once, SessionButtonsForLoginButton does the work a single time.
Rect SessionMenuRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).menu;
}
Rect SessionRefreshRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).refresh;
}
Rect SessionChatRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).chat;
}
Rect SessionFilesRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).files;
}
Rect SessionCameraRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).camera;
}
Rect SessionRecordRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).record;
}
Rect SessionReconnectRect(double width, bool signedIn, std::string_view accountLabel) {
    return SessionButtons(width, signedIn, accountLabel).reconnect;
}

Rect UpdateBadgeRectFor(double width, bool sessionTabSelected, const Rect& loginButton, double badgeTextWidth) {
    if (!sessionTabSelected) return EndingAt(loginButton.left - 10, badgeTextWidth + 46);
    const SessionButtonRects buttons = SessionButtonsForLoginButton(width, loginButton);
    // Exact comparison works here because a collapsed rect gets the same value for both edges.
    const bool collapsed = buttons.reconnect.left == buttons.reconnect.right;
    // The width of 26 equals the strip buttons' height, which makes the compact badge round.
    return EndingAt((collapsed ? buttons.menu.left : buttons.reconnect.left) - 8, 26);
}

Rect UpdateBadgeRect(double width, bool sessionTabSelected, bool signedIn, std::string_view accountLabel) {
    const Rect login = LoginButtonRect(width, signedIn, accountLabel);
    // The compact badge has a fixed width, so its text is not measured and the 0 goes unread.
    return UpdateBadgeRectFor(width, sessionTabSelected, login, sessionTabSelected ? 0 : StripFontWidth(kUpdateBadgeText));
}

}  // namespace vorlyn::ui
