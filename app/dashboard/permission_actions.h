#pragma once

// Opening a privacy pane of the system settings from the dashboard, and saying in the status line what to do next.

#include <functional>
#include <string_view>

#include "app/dashboard/dashboard_surface.h"

namespace vorlyn::app {

// `open` hands the address to the desktop (false when it could not); then the status line says to enable the
// application there, or, when nothing opened, where to go by hand. The root view redraws.
void OnPermOpen(const DashboardSurface& surface, std::string_view url,
                const std::function<bool(std::string_view url)>& open);

// Reports in the status line whether this machine's screen may be captured and whether remote input can be
// injected, the missing screen capture first; the root view redraws.
void OnPermRefresh(const DashboardSurface& surface, bool screenCaptureAllowed, bool inputInjectionAllowed);

}  // namespace vorlyn::app
