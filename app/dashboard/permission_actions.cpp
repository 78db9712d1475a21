/*
 * Turns the outcome of opening a settings address, or the two permission states, into one status
 * line and then redraws the view.
 */
#include "app/dashboard/permission_actions.h"

namespace vorlyn::app {

void OnPermOpen(const DashboardSurface& surface, std::string_view url,
                const std::function<bool(std::string_view url)>& open) {
    // The order matters: an empty address or an unset `open` ends the test before the call, and
    // both count as not opened.
    const bool opened = !url.empty() && open && open(url);
    surface.SetStatusLine(opened ? "Check the setting in your desktop's own settings, then return here."
                                 : "Open your desktop's settings from its menu; most of these need no grant here.");
    surface.Redraw();
}

void OnPermRefresh(const DashboardSurface& surface, bool screenCaptureAllowed, bool inputInjectionAllowed) {
    // With both permissions missing, the message names screen capture alone; input is looked at
    // once capture is allowed.
    if (!screenCaptureAllowed) {
        surface.SetStatusLine(
            "Screen capture is not available. Check that DISPLAY is set and access is allowed, then reopen this app.");
    } else if (inputInjectionAllowed) {
        surface.SetStatusLine("Screen Recording and Accessibility are granted. Permissions refreshed.");
    } else {
        surface.SetStatusLine(
            "Screen Recording is granted. Accessibility is still required for mouse and keyboard control.");
    }
    surface.Redraw();
}

}  // namespace vorlyn::app
