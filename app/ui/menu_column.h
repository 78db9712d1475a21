#pragma once

// The navigation column: a row per pane with its icon, the section captions, the History row's count badge, this
// computer's device ID and access code, and the "This machine" status footer.

#include <string>
#include <string_view>

#include "app/ui/dashboard_layout.h"
#include "app/ui/theme.h"

namespace vorlyn::ui {

// `deviceId` empty shows "---------"; an access code of 6 characters shows as two groups of three.
void DrawMenuColumn(const DashboardLayout& layout, Pane selected, Pane hot, int historyCount, bool online,
                    std::string_view deviceId, std::string_view accessCode);

// The pane's icon (a system symbol name).
std::string_view PaneSymbol(Pane pane);

// "123456" as "123 456"; any other length unchanged.
std::string GroupAccessCode(std::string_view code);

}  // namespace vorlyn::ui
