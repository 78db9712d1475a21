#include "app/dashboard/permission_actions.h"

namespace vorlyn::app {

void OnPermOpen(const DashboardSurface& surface, std::string_view url,
                const std::function<bool(std::string_view url)>& open) {
    const bool opened = !url.empty() && open && open(url);
    surface.SetStatusLine(opened ? "Enable VorlYn-Remote in System Settings, then return here."
                                 : "Open System Settings manually → Privacy & Security and select the permission.");
    surface.Redraw();
}

void OnPermRefresh(const DashboardSurface& surface, bool screenCaptureAllowed, bool inputInjectionAllowed) {
    if (!screenCaptureAllowed) {
        surface.SetStatusLine(
            "Screen Recording is not granted. Enable it in System Settings, then quit and reopen this app.");
    } else if (inputInjectionAllowed) {
        surface.SetStatusLine("Screen Recording and Accessibility are granted. Permissions refreshed.");
    } else {
        surface.SetStatusLine(
            "Screen Recording is granted. Accessibility is still required for mouse and keyboard control.");
    }
    surface.Redraw();
}

}  // namespace vorlyn::app
