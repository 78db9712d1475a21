// Vorlyn-Remote: the application, and the command lines and hosts the same executable serves.

#include <cstdio>
#include <cstdlib>

#include "app/process_modes.h"
#include "app/selftest/calls_ui_preview.h"
#include "foundation/logger.h"
#include "platform/memory_policy.h"

int main(int argc, char** argv) {
    vorlyn::platform::ReturnLargeBlocksToTheSystem();
    const int code = vorlyn::app::RunMain(argc, argv, vorlyn::RunCallsUiPreview);
    // Connection threads may still run: end without running destructors under them.
    vorlyn::common::Logger::Shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
