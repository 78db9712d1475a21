/*
 * Paints one frame of the main window from a DashboardScene, reading the scene without changing
 * it. PaintDashboardScene fills the background, draws the strip along the top, then branches on
 * the active tab: the dashboard with its menu and current pane, the buttons of a remote session,
 * or the menu column beside a meeting. Positions come from the scene's layout or from rectangle
 * functions given the window width and account, and the hovered control is found by comparing its
 * hit code with `hot`. Later drawing covers earlier drawing, so the order of calls decides what
 * stays visible.
 */
#include "app/rootview/dashboard_scene.h"

#include <algorithm>

#include "app/ui/connect_card.h"
#include "app/ui/dashboard_chrome.h"
#include "app/ui/form_buttons.h"
#include "app/ui/menu_column.h"
#include "app/ui/page_clip.h"
#include "app/ui/primitives.h"
#include "app/ui/small_controls.h"
#include "app/ui/strip_buttons.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/text.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::app {

namespace {

using ui::DashboardLayout;
using ui::FontRole;
using ui::P;
using ui::Rect;

bool Hot(const DashboardScene& scene, ui::VyHit code) { return scene.hot == code; }

void DrawStatusBelow(const Rect& anchor, double gap, double inset, const std::string& statusLine) {
    if (statusLine.empty()) return;
    ui::DrawLine({anchor.left + inset, anchor.bottom + gap, anchor.right - inset, anchor.bottom + gap + 20}, statusLine,
                 FontRole::Small, P()[ui::kTextDim], 0);
}

// Paints the frames and controls of the Remote pane. For the four text fields only the frame and
// its focus state are drawn here, not the text typed into them.
void DrawRemote(const DashboardScene& s, const DashboardLayout& L) {
    ui::DrawInputFrame(L.dialFieldFrame, s.dialFocused);
    ui::DrawInputFrame(L.pinFieldFrame, s.pinFocused);
    ui::DrawPushButton(L.pinShowButton, s.pinVisible ? "Hide" : "Show", Hot(s, ui::TogglePinVisible), false, false);
    ui::DrawCheckbox(L.rememberCheckbox, "Remember password", s.rememberPasswords, Hot(s, ui::RememberPasswords));
    ui::DrawInputFrame(L.nameFieldFrame, s.nameFocused);
    ui::DrawInputFrame(L.orgFieldFrame, s.orgFocused);
    ui::DrawPushButton(L.connectButton, "Connect", Hot(s, ui::Connect), true, false);
    ui::DrawPushButton(L.disconnectButton, "Disconnect", Hot(s, ui::Disconnect), false, !s.activeViewerSession);
    ui::DrawClearIconButton(L.clearRecentButton, Hot(s, ui::ClearHistory));
    DrawStatusBelow(L.remoteCard, 4, 16, s.statusLine);
}

void DrawSettings(const DashboardScene& s, const DashboardLayout& L) {
    {
        const ui::PageClip clip(L.content);
        ui::DrawDropdownButton(L.networkProfileButton, NetworkProfileName(s.networkProfile), Hot(s, ui::NetworkProfile));
        ui::DrawPushButton(L.passwordButton, s.passwordLabel, Hot(s, ui::UnattendedPassword), false, false);
        // This flag alone picks the rectangle and the hit code, so the two must keep changing
        // together. An installed machine service replaces only the title: the button still stands
        // and answers as Install or Uninstall.
        const bool uninstall = s.runsAsBackgroundHost;
        const char* title = s.machineServiceInstalled ? "Managed background setup"
                            : uninstall                ? "Stop starting at login"
                                                       : "Start VorlYn-Remote at login";
        ui::DrawPushButton(uninstall ? L.uninstallButton : L.installButton, title,
                           Hot(s, uninstall ? ui::Uninstall : ui::Install), !uninstall, false);
        ui::DrawToggleButton(L.callFeaturesToggle, "Enable Call Features (Camera & Mic)", s.callFeatures,
                             Hot(s, ui::CallFeatures), false);
        const char* theme = s.themeMode == ui::ThemeMode::Light  ? "Light"
                            : s.themeMode == ui::ThemeMode::Dark ? "Dark"
                                                                 : "System";
        ui::DrawDropdownButton(L.themeDropdown, theme, Hot(s, ui::ThemeCombo));
        ui::DrawToggleButton(L.chatHistoryToggle, "Save chat history on this computer", s.chatHistory,
                             Hot(s, ui::ChatHistory), false);
        // Turning call features off passes the camera and microphone toggles and both test buttons
        // as disabled. The two device dropdowns do not get this flag.
        const bool off = !s.callFeatures;
        ui::DrawDropdownButton(L.cameraDropdown, s.cameraName, Hot(s, ui::CameraMenu));
        ui::DrawToggleButton(L.cameraToggle, s.cameraOn ? "Camera is ON" : "Camera is OFF", s.cameraOn,
                             Hot(s, ui::CameraToggle), off);
        ui::DrawPushButton(L.testCameraButton, s.testCameraLabel, Hot(s, ui::TestCamera), false, off);
        ui::DrawDropdownButton(L.microphoneDropdown, s.micName, Hot(s, ui::MicrophoneMenu));
        ui::DrawToggleButton(L.microphoneToggle, s.microphoneOn ? "Mic is ON" : "Mic is OFF", s.microphoneOn,
                             Hot(s, ui::MicrophoneToggle), off);
        ui::DrawPushButton(L.testMicrophoneButton, s.testMicLabel, Hot(s, ui::TestMicrophone), false, off);
        ui::FrameRoundRectAA(L.micLevelMeter, 4, P()[ui::kInset], P()[ui::kBorder]);
        // The empty meter is already painted, so a zero level or switched-off call features leave
        // just its frame.
        if (s.micLevel > 0 && s.callFeatures) {
            const int level = std::min(s.micLevel, 100);
            Rect bar = L.micLevelMeter;
            // The width is read before `right` is changed, so it is still the full meter: 120 wide
            // at level 75 gives a bar of 90. The cap at 100 above keeps the bar inside the frame.
            bar.right = bar.left + bar.Width() * level / 100;
            // Levels 1 to 70 are in the success colour, 71 to 92 in the warning colour and 93
            // upwards in the danger colour.
            const ui::PackedColor colour = level >= 93   ? P()[ui::kDanger]
                                           : level >= 71 ? P()[ui::kWarning]
                                                         : P()[ui::kSuccess];
            ui::FillRoundRectAA(bar, 4, colour);
        }
        if (off) {
            ui::DrawLine(L.cameraPreviewFrame, "Camera & Mic are OFF \xE2\x80\x94 enable them in Settings \xE2\x86\x92 Meetings",
                         FontRole::Body, P()[ui::kTextMuted], ui::kTextCenter);
        }
        DrawStatusBelow(L.micLevelMeter, 6, 0, s.statusLine);
    }
    // Painted after the page's clip has ended, so the band covers whatever the page drew at its
    // top and the sub-tab stays readable. Moving this above the block would let page content show
    // through it.
    ui::FillSolid({L.content.left, L.content.top, L.content.right, L.content.top + ui::kSubTabBand}, P()[ui::kBg]);
    ui::DrawSubTab(L.permissionsTab, "Permissions", false, Hot(s, ui::PermissionsTab));
}

// What one permission row needs for painting. The rectangles are references into the layout and
// the texts are bare pointers, so a row must not outlive either; DrawPermissions builds its rows
// on the stack and drops them after painting.
struct PermissionRow {
    const Rect& row;
    const Rect& button;
    const char* symbol;
    const char* title;
    bool granted;
    const char* statusOverride;
    const char* hint;
    ui::VyHit code;
};

// Lays the row out from its top left and right edges: symbol, title and status share the upper
// line, the hint runs below. The title ends 140 before the right edge and the status starts 135
// before it, which leaves 5 between them.
void DrawPermissionRow(const DashboardScene& s, const PermissionRow& r) {
    const double l = r.row.left, t = r.row.top, right = r.row.right;
    ui::DrawSymbol(r.symbol, {l + 12, t + 12, l + 34, t + 34}, r.granted ? P()[ui::kSuccess] : P()[ui::kTextDim], 18);
    ui::DrawLine({l + 42, t + 12, right - 140, t + 34}, r.title, FontRole::Body, P()[ui::kText], ui::kTextVCenter);
    const char* status = r.statusOverride != nullptr ? r.statusOverride : r.granted ? "\xE2\x97\x8F Granted" : "\xE2\x97\x8F Not Granted";
    // The text and the colour rank their sources differently. An override always supplies the
    // text, but `granted` is asked first for the colour, so a granted row with an override would
    // show the override text in the success colour.
    const ui::PackedColor colour = r.granted ? P()[ui::kSuccess] : r.statusOverride != nullptr ? P()[ui::kWarning] : P()[ui::kDanger];
    ui::DrawLine({right - 135, t + 12, right - 12, t + 34}, status, FontRole::Small, colour, ui::kTextRight | ui::kTextVCenter);
    ui::DrawLine({l + 42, t + 38, right - 12, t + 56}, r.hint, FontRole::Small, P()[ui::kTextDim], ui::kTextVCenter);
    // An empty button rectangle in the layout means that the row has no button.
    if (!r.button.Empty()) ui::DrawPushButton(r.button, "Open Settings", Hot(s, r.code), false, false);
}

void DrawPermissions(const DashboardScene& s, const DashboardLayout& L) {
    {
        const ui::PageClip clip(L.content);
        // The longer title is used from a width of 250 upwards; at 249 the short one is drawn.
        ui::DrawLine(L.permissionsTitle,
                     L.permissionsTitle.Width() < 250 ? "Permissions" : "Permissions & Security",
                     FontRole::Heading, P()[ui::kText], ui::kTextVCenter);
        ui::DrawPushButton(L.refreshPermissionsButton, "Refresh Status", Hot(s, ui::PermissionsRefresh), false, false);
        ui::DrawPushButton(L.openAllPermissionsButton, "Open All Settings", Hot(s, ui::PermissionsOpenAll), false,
                           false);
        ui::DrawLine(L.permissionsNote, "Enable screen viewing, remote control, microphone and camera access.",
                     FontRole::Small, P()[ui::kTextDim], ui::kTextVCenter);
        const PermissionStates& g = s.permissions;
        // Full disk access has no field read from `permissions`: its row passes false with an
        // override, so it shows "Manual check" in the warning colour beside a dim symbol instead
        // of claiming that access is missing.
        const PermissionRow rows[] = {
            {L.accessibilityRow, L.accessibilityButton, "hand.point.up.left.fill",
             "Accessibility (Remote Control & Input)", g.accessibility, nullptr,
             "Required for injecting remote mouse clicks, moves, and keyboard input.", ui::PermissionAccessibility},
            {L.screenRecordingRow, L.screenRecordingButton, "display", "Screen Recording (Display Capture)",
             g.screenRecording, nullptr, "After granting access, quit and reopen VorlYn-Remote.",
             ui::PermissionScreenRecording},
            {L.fullDiskRow, L.fullDiskButton, "folder.fill", "Full Disk Access (Protected Files)", false,
             "\xE2\x97\x8F Manual check",
             "Needed only for protected files. Verify access to the actual files you intend to transfer.",
             ui::PermissionFullDiskAccess},
            {L.microphoneRow, L.microphonePermissionButton, "mic.fill", "Microphone (Audio Streaming & Voice)",
             g.microphone, nullptr, "First use the microphone in a call to request access, then manage it here.",
             ui::PermissionMicrophone},
            {L.cameraRow, L.cameraPermissionButton, "video.fill", "Camera (Webcam Video Feed)", g.camera, nullptr,
             "First turn on your camera in a call to request access, then manage it here.", ui::PermissionCamera},
        };
        for (const PermissionRow& row : rows) DrawPermissionRow(s, row);
        DrawStatusBelow(L.cameraRow, 6, 0, s.statusLine);
    }
    // As on the Settings pane, the band and its tabs go over the finished page. Here the
    // Permissions tab is the selected one and a second tab leads back.
    ui::FillSolid({L.content.left, L.content.top, L.content.right, L.content.top + ui::kSubTabBand}, P()[ui::kBg]);
    ui::DrawSubTab(L.settingsTab, "Back to Settings", false, Hot(s, ui::SettingsTab));
    ui::DrawSubTab(L.permissionsTab, "Permissions", true, Hot(s, ui::PermissionsTab));
}

void DrawMeetings(const DashboardScene& s, const DashboardLayout& L) {
    // A running meeting replaces the whole pane with two buttons. The early return also leaves out
    // the status line, which is drawn only while no meeting is active.
    if (s.meetingActive) {
        ui::DrawPushButton(L.copyCodeButton, "Copy code", Hot(s, ui::CopyMeetingCode), false, false);
        ui::DrawPushButton(L.endMeetingButton, "End meeting", Hot(s, ui::EndMeeting), false, false);
        return;
    }
    ui::DrawPushButton(L.newMeetingButton, "New meeting", Hot(s, ui::NewMeeting), true, false);
    ui::DrawInputFrame(L.meetingCodeFrame, s.meetingCodeFocused);
    ui::DrawPushButton(L.joinMeetingButton, "Join meeting", Hot(s, ui::JoinMeeting), false, false);
    DrawStatusBelow(L.meetingsFootnote, 6, 0, s.statusLine);
}

// Shows a bubble for the icon buttons, which carry no text of their own. Other hit codes draw
// nothing.
void DrawTooltip(const DashboardScene& s, const DashboardLayout& L) {
    switch (s.hot) {
    case ui::ClearHistory:
        // Two buttons share this hit code, one on the Remote pane and one on the History pane, so
        // the pane decides which of them the bubble is attached to.
        ui::DrawTooltipBubble(s.pane == ui::Pane::Remote ? L.clearRecentButton : L.clearHistoryButton, "Clear");
        break;
    case ui::CopyId: ui::DrawTooltipBubble(L.copyIdButton, s.copiedIdRecently ? "Copied!" : "Copy ID"); break;
    case ui::CopyAccessCode:
        ui::DrawTooltipBubble(L.copyAccessCodeButton, s.copiedAccessCodeRecently ? "Copied!" : "Copy Code");
        break;
    case ui::RefreshAccessCode: ui::DrawTooltipBubble(L.refreshAccessCodeButton, "New Code"); break;
    default: break;
    }
}

// Paints the dashboard from back to front: menu column, current pane, lobby, connect card,
// tooltip. The tooltip comes last so that neither the lobby nor the card can cover it.
void DrawDashboardTab(const DashboardScene& s, const DashboardLayout& L) {
    ui::DrawMenuColumn(L, s.pane, HotPane(s.hot), s.historyCount, s.online, s.deviceId, s.accessCode);
    ui::DrawCopyIconButton(L.copyIdButton, Hot(s, ui::CopyId), s.copiedIdRecently);
    ui::DrawCopyIconButton(L.copyAccessCodeButton, Hot(s, ui::CopyAccessCode), s.copiedAccessCodeRecently);
    ui::DrawRefreshIconButton(L.refreshAccessCodeButton, Hot(s, ui::RefreshAccessCode));
    // Clips the pane's drawing to the content area. The saved graphics state is restored at the
    // end of this block, so the lobby, the card and the tooltip below are not cut off at the
    // pane's edges. Without a drawing context the pane is left out.
    if (auto* context = platform::ui::CurrentDrawingContext()) {
        const platform::ui::ScopedGraphicsState state(*context);
        context->ClipToRect({L.content.left, L.content.top, L.content.Width(), L.content.Height()});
        ui::DrawDashboardChrome(L, s.pane, s.historyCount, s.deviceId, s.meetingActive, s.deviceCount);
        switch (s.pane) {
        case ui::Pane::Remote: DrawRemote(s, L); break;
        case ui::Pane::History: ui::DrawClearIconButton(L.clearHistoryButton, Hot(s, ui::ClearHistory)); break;
        case ui::Pane::Settings: DrawSettings(s, L); break;
        case ui::Pane::Meetings: DrawMeetings(s, L); break;
        case ui::Pane::Devices:
            ui::DrawPushButton(L.addDeviceButton, "Add device", Hot(s, ui::AddDevice), true, false);
            // A negative row means that no device is selected, and Remove is then passed as
            // disabled.
            ui::DrawPushButton(L.removeDeviceButton, "Remove", Hot(s, ui::RemoveDevice), false, s.selectedDeviceRow < 0);
            break;
        case ui::Pane::Permissions: DrawPermissions(s, L); break;
        default: break;  // Activity, Calls and Company are native views
        }
    }
    // A lobby mode other than 0 puts the lobby over the Meetings pane only; switching to another
    // pane hides it without changing the mode.
    if (s.pane == ui::Pane::Meetings && s.lobbyMode != 0) {
        // DrawLobby takes the hovered control as a number from 1 to 4, not as a hit code; 0 means
        // none of its controls is hovered.
        const int lobbyHot = s.hot == ui::LobbyMicrophone ? 1
                             : s.hot == ui::LobbyCamera   ? 2
                             : s.hot == ui::LobbyCommit   ? 3
                             : s.hot == ui::LobbyCancel   ? 4
                                                          : 0;
        ui::DrawLobby(L, s.lobbyMode == 1, s.lobbyCode, s.microphoneOn, s.cameraOn, lobbyHot);
    }
    // Unlike the lobby, the card does not depend on the pane: any phase other than 0 shows it over
    // whichever pane is open.
    if (s.connectPhase != 0) {
        ui::DrawConnectCard(L, s.connectPhase, s.connectTarget, s.connectDetail, Hot(s, ui::DismissConnectCard),
                            s.failedStep);
    }
    DrawTooltip(s, L);
}

// Paints the buttons of a remote session. Their rectangles are worked out from the window width,
// the sign-in state and the account label, because the login button shares the strip; code that
// looks for clicks on them has to pass the same three values to get the same places.
void DrawSessionPills(const DashboardScene& s) {
    const double W = s.width;
    const std::string_view account = s.accountLabel;
    ui::DrawSessionMenuButton(ui::SessionMenuRect(W, s.signedIn, account), Hot(s, ui::SessionMenu));
    ui::DrawSessionRefreshButton(ui::SessionRefreshRect(W, s.signedIn, account), Hot(s, ui::SessionRefresh));
    ui::DrawSessionPillButton(ui::SessionFilesRect(W, s.signedIn, account), "Files", Hot(s, ui::SessionFiles),
                              s.filesOpen, s.filesAvailable, 0);
    // Reconnect needs only an open session. Recording and the camera also need the session to
    // support them, while Files and Chat go by their own flags.
    const bool open = s.sessionExists && s.sessionSocketOpen;
    ui::DrawSessionPillButton(ui::SessionRecordRect(W, s.signedIn, account),
                              s.sessionRecording ? "\xE2\x96\xA0 Stop" : "\xE2\x97\x8F REC", Hot(s, ui::SessionRecording),
                              s.sessionRecording, open && s.sessionSupportsRecording, 0);
    ui::DrawSessionPillButton(ui::SessionReconnectRect(W, s.signedIn, account), "Reconnect",
                              Hot(s, ui::SessionReconnect), false, open, 0);
    ui::DrawSessionPillButton(ui::SessionCameraRect(W, s.signedIn, account), "Camera", Hot(s, ui::SessionCamera),
                              s.remoteCameraBusy, open && s.sessionSupportsCamera, 0);
    // The chat button counts as open only when the chat belongs to the tab in front. This function
    // runs for nonzero tabs only, so a `chatOpenFor` of 0 matches none.
    ui::DrawSessionChatButton(ui::SessionChatRect(W, s.signedIn, account), Hot(s, ui::SessionChat),
                              s.chatOpenFor == s.activeTabId, s.chatAvailable, s.chatUnread);
}

}  // namespace

const char* NetworkProfileName(int profile) {
    static constexpr const char* kNames[] = {"Automatic", "Best quality (local network)", "Balanced", "Slow connection"};
    // A value out of range takes the nearest name: -1 gives "Automatic" and 7 gives "Slow
    // connection". The upper limit 3 is the last index of the list and has to move with it when a
    // name is added.
    return kNames[std::clamp(profile, 0, 3)];
}

// Gives the pane whose menu row is hovered. Menu rows have hit codes counted from kHitMenuRowBase,
// so base + 2 is the pane with value 2; a code below the base is another control and gives -1.
ui::Pane HotPane(std::int64_t hot) {
    return hot >= ui::kHitMenuRowBase ? static_cast<ui::Pane>(hot - ui::kHitMenuRowBase) : static_cast<ui::Pane>(-1);
}

// Returns the tab rectangles that DrawTabStrip produced in this same pass, so the caller has the
// places the tabs were really painted at.
std::vector<ui::TabRect> PaintDashboardScene(const DashboardScene& s) {
    const DashboardLayout& L = s.layout;
    // Tab 0 is the dashboard, so the meeting flag matters only for a nonzero tab.
    const bool inSession = s.activeTabId != 0 && !s.activeTabIsMeeting;
    const Rect badge = ui::UpdateBadgeRect(s.width, inSession, s.signedIn, s.accountLabel);
    // Width handed to the tab strip to keep free for the update badge and its gap: a badge 90 wide
    // takes 98 in a session and 100 elsewhere. Without an update nothing is reserved, although the
    // rectangle is still computed.
    const double reserve = s.updateBadge ? badge.Width() + (inSession ? 8 : 10) : 0;
    // Below the strip the window's own background; the panes paint over it.
    ui::FillSolid({0, ui::TabStripHeight(), s.width, s.height}, P()[ui::kBg]);
    std::vector<ui::TabRect> tabRects =
        ui::DrawTabStrip(s.width, s.tabs, s.activeTabId, s.hotTabId, reserve, s.signedIn, s.accountLabel);
    ui::DrawLoginButton(L.loginButton, Hot(s, ui::Login), s.signedIn, s.accountLabel);
    if (s.updateBadge) ui::DrawUpdateBadge(badge, Hot(s, ui::UpdateBadge), inSession);
    if (s.activeTabId == 0) {
        DrawDashboardTab(s, L);
    } else if (!s.activeTabIsMeeting) {
        DrawSessionPills(s);
    } else {
        ui::DrawMenuColumn(L, s.meetingTabPane, s.pane, s.historyCount, s.online, s.deviceId, s.accessCode);
    }
    return tabRects;
}

}  // namespace vorlyn::app
