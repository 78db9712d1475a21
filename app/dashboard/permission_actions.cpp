#include "app/dashboard/permission_actions.h"

namespace vorlyn::app {

void OnPermOpen(const DashboardSurface& surface, std::string_view url,
                const std::function<bool(std::string_view url)>& open) {
    const bool opened = !url.empty() && open && open(url);
    surface.SetStatusLine(opened ? "Enable VorlYn-Remote in System Settings, then return here."
                                 : "Open System Settings manually → Privacy & Security and select the permission.");
    surface.Redraw();
}

}  // namespace vorlyn::app
