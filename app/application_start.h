#pragma once

#include "platform/ui/application.h"

namespace vorlyn::app {

// Starts the process's user interface as "VorlYn-Remote", with the application's icon on every window (the
// brand artwork at 512 and 112 pixels). Call on the main thread; later calls return the same application.
platform::ui::Application& StartApplicationUi();

}  // namespace vorlyn::app
