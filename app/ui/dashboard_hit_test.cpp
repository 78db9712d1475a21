/*
 * Maps a point to a control code by asking the layers from the top down: the tab strip, an active
 * session tab, the connect card, the meeting lobby, the footer buttons, the menu rows and finally
 * the selected pane. The first four layers answer for the point even when they find no control, so
 * nothing beneath them can be clicked. The layout must be the one that was painted, with the same
 * scroll offset and settings category. Tab lookup and page scrolling are separate calculations
 * that keep no state either.
 */
#include "app/ui/dashboard_hit_test.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "app/ui/connect_card_layout.h"
#include "app/ui/menu_rows.h"
#include "app/ui/page_clip.h"
#include "app/ui/tab_strip_layout.h"

namespace vorlyn::ui {

namespace {

using Target = std::pair<const Rect*, VyHit>;

// The first rect that holds the point decides.
std::optional<VyHit> FirstHit(Point p, std::initializer_list<Target> targets) {
    // Where rectangles overlap, the order of the list is the priority. The list holds pointers, so
    // the rectangles must outlive the call; the result is a plain code and keeps no reference to
    // them.
    for (const auto& [rect, code] : targets) {
        if (PtInRect(*rect, p)) return code;
    }
    return std::nullopt;
}

VyHit TabStripTarget(const DashboardLayout& l, const HitState& s, Point p) {
    // These two are tested before the active tab is looked at, so they work on the dashboard, in
    // sessions and in meetings.
    if (auto hit = FirstHit(p, {{&l.themeButton, ThemeToggle}, {&l.loginButton, Login}})) return *hit;
    if (s.updateBadgeShown &&
        PtInRect(UpdateBadgeRect(s.viewWidth, s.updateBadgeInSession, s.signedIn, s.accountLabel), p)) {
        return UpdateBadge;
    }
    // The remaining buttons belong to a remote session; the dashboard and meeting tabs have none
    // of them.
    if (s.activeTabId == 0 || s.activeTabIsMeeting) return kHitNone;
    // The session buttons are placed from the login button, whose width depends on the account
    // title, so the layout's own rectangle is passed on.
    const SessionButtonRects b = SessionButtonsForLoginButton(s.viewWidth, l.loginButton);
    if (auto hit = FirstHit(p, {{&b.reconnect, SessionReconnect},
                                {&b.record, SessionRecording},
                                {&b.camera, SessionCamera},
                                {&b.menu, SessionMenu},
                                {&b.refresh, SessionRefresh}})) {
        return *hit;
    }
    // Chat and files are tested apart from the list because each depends on the session; while
    // unavailable, its place gives kHitNone.
    if (s.chatAvailable && PtInRect(b.chat, p)) return SessionChat;
    if (s.filesAvailable && PtInRect(b.files, p)) return SessionFiles;
    return kHitNone;
}

// The band under the pane's top holds the sub tabs; the page's controls answer only below it.
bool BelowSubTabBand(const DashboardLayout& l, Point p) {
    // Scrolled controls slide up behind the sub tabs while their rectangles remain valid. Without
    // this test a click in the band could press a control that is hidden there.
    return p.y >= l.content.top + kSubTabBand && p.y <= l.content.bottom;
}

VyHit PaneTarget(const DashboardLayout& l, const HitState& s, Point p) {
    std::optional<VyHit> hit;
    switch (s.pane) {
        case Pane::Remote:
            hit = FirstHit(p, {{&l.connectButton, Connect},
                               {&l.disconnectButton, Disconnect},
                               {&l.pinShowButton, TogglePinVisible},
                               {&l.rememberCheckbox, RememberPasswords},
                               {&l.clearRecentButton, ClearHistory}});
            break;
        case Pane::History: hit = FirstHit(p, {{&l.clearHistoryButton, ClearHistory}}); break;
        case Pane::Settings:
            // The sub tabs do not scroll and lie inside the band, so they must be tested before
            // the band is excluded.
            hit = FirstHit(p, {{&l.settingsTab, SettingsTab}, {&l.permissionsTab, PermissionsTab}});
            if (hit || !BelowSubTabBand(l, p)) break;
            hit = FirstHit(p, {{&l.networkProfileButton, NetworkProfile}, {&l.passwordButton, UnattendedPassword}});
            if (hit) break;
            // Install and Uninstall start at the same corner, 280 and 200 wide at most, so the
            // execution mode has to choose which one is tested.
            hit = s.runsAsBackgroundHost ? FirstHit(p, {{&l.uninstallButton, Uninstall}})
                                         : FirstHit(p, {{&l.installButton, Install}});
            if (hit) break;
            // One list serves every category: the controls of categories not shown are parked far
            // off screen and cannot contain the point.
            hit = FirstHit(p, {{&l.checkUpdatesFrame, CheckForUpdates},
                               {&l.callFeaturesToggle, CallFeatures},
                               {&l.themeDropdown, ThemeCombo},
                               {&l.chatHistoryToggle, ChatHistory},
                               {&l.cameraDropdown, CameraMenu},
                               {&l.cameraToggle, CameraToggle},
                               {&l.testCameraButton, TestCamera},
                               {&l.microphoneDropdown, MicrophoneMenu},
                               {&l.microphoneToggle, MicrophoneToggle},
                               {&l.testMicrophoneButton, TestMicrophone}});
            break;
        case Pane::Meetings:
            // The live bar and the start and join controls have rectangles in every layout, so the
            // meeting state selects the pair that counts.
            hit = s.meetingActive
                      ? FirstHit(p, {{&l.copyCodeButton, CopyMeetingCode}, {&l.endMeetingButton, EndMeeting}})
                      : FirstHit(p, {{&l.newMeetingButton, NewMeeting}, {&l.joinMeetingButton, JoinMeeting}});
            break;
        case Pane::Devices:
            hit = FirstHit(p, {{&l.addDeviceButton, AddDevice}, {&l.removeDeviceButton, RemoveDevice}});
            break;
        case Pane::Permissions:
            hit = FirstHit(p, {{&l.settingsTab, SettingsTab}, {&l.permissionsTab, PermissionsTab}});
            // As in Settings, the permission buttons scroll and must not answer from behind the
            // sub tabs.
            if (hit || !BelowSubTabBand(l, p)) break;
            hit = FirstHit(p, {{&l.refreshPermissionsButton, PermissionsRefresh},
                               {&l.openAllPermissionsButton, PermissionsOpenAll},
                               {&l.accessibilityButton, PermissionAccessibility},
                               {&l.screenRecordingButton, PermissionScreenRecording},
                               {&l.fullDiskButton, PermissionFullDiskAccess},
                               {&l.microphonePermissionButton, PermissionMicrophone},
                               {&l.cameraPermissionButton, PermissionCamera}});
            break;
        case Pane::Activity:
        case Pane::Calls:
        case Pane::Company: break;
    }
    return hit.value_or(kHitNone);
}

}  // namespace

VyHit TargetAt(const DashboardLayout& l, const HitState& s, Point p) {
    if (p.y < TabStripHeight()) return TabStripTarget(l, s, p);
    // An active tab covers the dashboard, whose rectangles still exist in the layout and would
    // otherwise be hit.
    if (s.activeTabId != 0) return kHitNone;
    // While the connect card is up it blocks the menu, the footer and the pane; its button is the
    // one target below the tab strip.
    if (s.connectPhase != 0) return PtInRect(ConnectCardButtonRect(l), p) ? DismissConnectCard : kHitNone;
    // The lobby blocks the menu and footer in the same way, but just while the Meetings pane is
    // selected.
    if (s.pane == Pane::Meetings && s.lobbyMode != 0) {
        const LobbyLayout lobby = ComputeLobbyLayout(l);
        return FirstHit(p, {{&lobby.micButton, LobbyMicrophone},
                            {&lobby.cameraButton, LobbyCamera},
                            {&lobby.commitButton, LobbyCommit},
                            {&lobby.cancelButton, LobbyCancel}})
            .value_or(kHitNone);
    }
    if (auto hit = FirstHit(p, {{&l.copyIdButton, CopyId},
                                {&l.copyAccessCodeButton, CopyAccessCode},
                                {&l.refreshAccessCodeButton, RefreshAccessCode}})) {
        return *hit;
    }
    for (const MenuRow& row : ComputeMenuRows(l)) {
        // The pane's number is added to a base, so a pane with value 3 gives the base plus 3. The
        // codes from the base upwards must stay free for as many values as Pane has.
        if (PtInRect(row.rect, p)) return static_cast<VyHit>(kHitMenuRowBase + static_cast<int>(row.pane));
    }
    return PaneTarget(l, s, p);
}

std::optional<TabHit> TabHitAt(std::span<const TabRect> tabs, Point point) {
    for (const TabRect& tab : tabs) {
        // A closable tab whose close rectangle has no width or height counts as having no close
        // box, and the point falls to the tab's body.
        const bool closeBox = tab.closable && tab.closeRect.right > tab.closeRect.left &&
                              tab.closeRect.bottom > tab.closeRect.top;
        if (closeBox && PtInRect(tab.closeRect, point)) return TabHit{tab.id, true};
        if (PtInRect(tab.rect, point)) return TabHit{tab.id, false};
    }
    return std::nullopt;
}

double ScrolledPageOffset(const DashboardLayout& l, Pane pane, double scrollY, double deltaY) {
    // The other panes do not scroll and get their offset back unchanged.
    if (pane != Pane::Settings && pane != Pane::Permissions) return scrollY;
    const double visible = l.content.bottom - l.content.top;
    const double total = pane == Pane::Settings ? l.settingsContentHeight : l.permissionsContentHeight;
    // The Permissions page is 620 long; with 554 visible the limit is 620 - 554 + 40 = 106. A page
    // that fits with 40 to spare gives 0 and cannot scroll.
    const double limit = std::max(total - visible + 40, 0.0);
    // From 80, a delta of -120 asks for 200 and is held at 106. An offset left too large by a
    // resize or category change is also pulled back at the next step.
    return std::max(std::min(limit, scrollY - deltaY), 0.0);
}

}  // namespace vorlyn::ui
