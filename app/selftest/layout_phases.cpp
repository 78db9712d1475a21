/*
 * Checks dashboard, menu and tab strip geometry over a range of sizes and writes pictures of the
 * result into the preview window's folder. The geometry checks work on rectangles computed for a
 * given size, while the pane pictures go through the live window. Theme mode, pane, scroll offset
 * and size outlast the phase that sets them, so the statements before an export decide what its
 * picture shows. The first check that fails throws and ends the phase, leaving its later pictures
 * unwritten.
 */
#include "app/selftest/layout_phases.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/dashboard_controllers.h"
#include "app/rootview/vorlyn_root_view.h"
#include "app/selftest/preview_check.h"
#include "app/selftest/preview_fixtures.h"
#include "app/selftest/preview_window.h"
#include "app/ui/dashboard_layout.h"
#include "app/ui/fonts.h"
#include "app/ui/menu_rows.h"
#include "app/ui/strip_buttons.h"
#include "app/ui/tab_strip.h"
#include "app/ui/tab_strip_layout.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "platform/atomic_file.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/offscreen_surface.h"

namespace vorlyn::selftest {

namespace {

using ui::MenuRow;
using ui::Pane;

// The row of `pane`, or the end.
std::vector<MenuRow>::const_iterator RowOf(const std::vector<MenuRow>& rows, Pane pane) {
    return std::find_if(rows.begin(), rows.end(), [pane](const MenuRow& row) { return row.pane == pane; });
}

// Works on computed layouts alone, so it leaves the preview window's own size and state untouched.
void CheckCompactDashboards() {
    for (const double height : {498.0, 520.0, 650.0, 780.0}) {
        const ui::DashboardLayout layout = ui::ComputeDashboard(720, height, 0, false, "");
        const std::vector<MenuRow> rows = ui::ComputeMenuRows(layout);
        // The empty test has to come first, because back() on an empty vector is undefined. The
        // last row must end at least 9 units above menuRowsBottom: with a limit of 400, a bottom
        // edge of 391 passes and 392 fails.
        Check(!rows.empty() && rows.back().rect.bottom <= layout.menuRowsBottom - 9,
              "navigation does not overlap ID or access code at compact heights");
        Check(layout.checkUpdatesFrame.right <= layout.backgroundBox.right, "update check fits its card");
        Check(layout.automaticUpdatesFrame.right <= layout.backgroundBox.right, "automatic update choice fits its card");
        // The two controls above may end at different heights, so the action is compared with the
        // lower of them; touching edges pass.
        Check(layout.updateActionFrame.top >=
                  std::max(layout.checkUpdatesFrame.bottom, layout.automaticUpdatesFrame.bottom),
              "manual update action does not overlap other controls");
    }
}

// One strip of `width`, for the dashboard (home) or the session tab, checked and drawn; its PNG when `save` names a
// file.
void DrawStrip(double width, const std::string& label, bool session, const std::string& save) {
    const bool signedIn = !label.empty();
    const ui::Rect login = ui::LoginButtonRect(width, signedIn, label);
    platform::ui::OffscreenSurface surface(static_cast<int>(width), static_cast<int>(ui::TabStripHeight()));
    {
        // The drawing context lives in this inner block so that it is closed before EncodePng
        // reads the surface.
        platform::ui::ScopedDrawingContext drawing(surface.Context());
        const ui::Rect badge = ui::UpdateBadgeRect(width, session, signedIn, label);
        const std::uint64_t active = session ? kSessionTabId : 0;
        // The tabs give up the badge's width plus a gap: a badge 100 wide reserves 108 for a
        // session and 110 for the dashboard.
        const double reserve = badge.Width() + (session ? 8 : 10);
        const std::vector<ui::TabRect> tabs =
            ui::DrawTabStrip(width, FixtureTabs(), active, 0, reserve, signedIn, label);
        // Visibility is judged by the rectangles DrawTabStrip returns: the active id must be among
        // them, and no tab may reach past the badge's left edge.
        Check(std::any_of(tabs.begin(), tabs.end(), [active](const ui::TabRect& tab) { return tab.id == active; }),
              "active tab stays visible with a full account label and update badge");
        Check(std::none_of(tabs.begin(), tabs.end(),
                           [&badge](const ui::TabRect& tab) { return tab.rect.right > badge.left; }),
              "tabs do not overlap account/update/session controls");
        ui::DrawLoginButton(login, false, signedIn, signedIn ? label : "Log In");
        ui::DrawUpdateBadge(badge, false, session);
        if (session) {
            const ui::Rect menu = ui::SessionMenuRect(width, signedIn, label);
            Check(menu.left > ui::TrafficLightInset() && menu.right < login.left,
                  "Session menu remains accessible beside the account");
            ui::DrawSessionMenuButton(menu, false);
            ui::DrawSessionRefreshButton(ui::SessionRefreshRect(width, signedIn, label), false);
            ui::DrawSessionChatButton(ui::SessionChatRect(width, signedIn, label), false, false, true, 0);
            ui::DrawSessionPillButton(ui::SessionFilesRect(width, signedIn, label), "Files", false, false, true, 0);
            ui::DrawSessionPillButton(ui::SessionCameraRect(width, signedIn, label), "Camera", false, false, true, 0);
            ui::DrawSessionPillButton(ui::SessionReconnectRect(width, signedIn, label), "Reconnect", false, false,
                                      true, 0);
        }
    }
    // A strip without a file name has still been drawn and checked; it just skips the encoding.
    if (save.empty()) return;
    const std::vector<std::uint8_t> png = surface.EncodePng();
    Check(!png.empty() && platform::WriteFileAtomically(save, png, 0644), "account header PNG export");
}

}  // namespace

void RunNavigationPhase(PreviewWindow& window) {
    ui::SetMode(ui::ThemeMode::Dark);
    app::VorlYNRootView& root = window.Root();
    // Taken once at the window's current size, then used for the order checks and for the picture
    // loop.
    const std::vector<MenuRow> rows = ui::ComputeMenuRows(root.ComputedLayout());
    // The count is fixed, so adding or removing a navigation pane means changing it here too.
    Check(rows.size() == 9, "all native navigation panes retained with Company");
    const auto company = RowOf(rows, Pane::Company);
    // Both end tests come before the dereference, so a Company row that is missing or last fails
    // the check instead of reading past the vector.
    Check(company != rows.end() && company + 1 != rows.end() && (company + 1)->pane == Pane::Devices,
          "Company is immediately above Devices");

    // Goes through the dashboard controller, because window.ShowPane sets pane values without
    // asking for the embedded company view that is checked next.
    window.Dashboard().ShowCompanyPane();
    const platform::ui::View* companyView = root.CompanyPaneView();
    Check(root.State().pane == Pane::Company && companyView != nullptr && !companyView->IsHidden() &&
              companyView->IsSubviewOf(root),
          "Company menu uses the embedded workspace");
    Check(RowOf(rows, Pane::Permissions) != rows.end(), "Permissions has a standalone navigation shortcut");
    CheckCompactDashboards();

    for (const MenuRow& row : rows) {
        window.ShowPane(row.pane);
        if (row.pane == Pane::Calls) continue;
        // The name carries the enumerator's number, so reordering ui::Pane renames the pictures.
        window.ExportPng("pane-" + std::to_string(static_cast<int>(row.pane)) + "-dark.png");
    }

    // The loop ends on the last row's pane, which cannot be Company because Devices follows it, so
    // Company has to be chosen again.
    window.ShowPane(Pane::Company);
    ui::SetMode(ui::ThemeMode::Light);
    window.SetSize(720, 520);
    window.ExportPng("company-signedout-compact-light.png");
}

void RunTabStripPhase(PreviewWindow& window) {
    const std::string sample = SampleAccountLabel();
    for (const double width : {720.0, 900.0, 1100.0, 1440.0}) {
        for (const std::string& label : {std::string(), sample, LongAccountLabel()}) {
            const bool signedIn = !label.empty();
            // The sample label has 33 characters, so the empty and sample labels are measured here
            // and the 93-character one is not; DrawStrip still checks that one for overlap. The
            // text must leave at least 34 units of the button's width free.
            if (label.size() <= sample.size()) {
                const ui::Rect login = ui::LoginButtonRect(width, signedIn, label);
                Check(ui::MeasureTextWidth(signedIn ? label : "Log In", ui::FontRole::Small) <= login.Width() - 34,
                      "full login/email label fits even in compact windows");
            }
            // Of the 4 x 3 x 2 = 24 strips, two are saved, the sample account's at width 720, so
            // each file name is written once per run of the phase.
            const bool saved = width == 720 && label == sample;
            for (const bool session : {false, true}) {
                const char* name = session ? "account-session-header.png" : "account-home-header.png";
                DrawStrip(width, label, session, saved ? (window.Folder() / name).string() : std::string());
            }
        }
    }
}

void RunSettingsPhase(PreviewWindow& window) {
    app::RootViewState& state = window.Root().State();
    ui::SetMode(ui::ThemeMode::Dark);
    window.ShowPane(Pane::Settings);
    state.settingsScrollY = 250;
    window.SetSize(720, 650);
    window.ExportPng("updates-compact-dark.png");

    // The offset is kept in the root view's state, so it is cleared before the next pane's
    // picture.
    state.settingsScrollY = 0;
    window.ShowPane(Pane::Permissions);
    window.SetSize(720, 520);
    window.ExportPng("permissions-compact-dark.png");
}

}  // namespace vorlyn::selftest
