#pragma once

#include <cstdlib>

#include "platform/ui/application.h"

namespace vorlyn::platform::ui::test {

// The process's user interface on Qt's offscreen platform: windows render without a display.
inline Application& StartOffscreenUi() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return Application::Start("vorlyn-ui-test");
}

}  // namespace vorlyn::platform::ui::test
