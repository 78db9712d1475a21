/*
 * Prepares process-wide preview state, runs the self-test phases in a fixed order on one window
 * and turns the outcome into an exit code. Later phases inherit the window as earlier ones left
 * it, so their order matters.
 */
#include "app/selftest/calls_ui_preview.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/application_start.h"
#include "app/selftest/call_phases.h"
#include "app/selftest/layout_phases.h"
#include "app/selftest/preview_fixtures.h"
#include "app/selftest/preview_window.h"
#include "foundation/logger.h"
#include "foundation/process/calls_preview.h"
#include "foundation/process/local_device_id.h"
#include "net/unattended_password_store.h"
#include "platform/ui/window.h"

namespace vorlyn {

int RunCallsUiPreview(const std::string& folder) {
    // Set before the UI starts, so start-up code already sees the preview flag.
    g_callsPreview.store(true);
    app::StartApplicationUi();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An existing folder is accepted, since creating it again reports no error.
    if (error || !std::filesystem::is_directory(folder, error)) return 2;
    common::Logger::Initialize(folder, "calls-preview");
    g_my_device_id_str = selftest::kDeviceId;
    // The self-test serves no connection; a fixed code keeps its pictures the same from run to run.
    sessionauth::SetTemporaryAccessCodeForTesting(selftest::kAccessCode);

    selftest::PreviewWindow window(folder);
    try {
        selftest::RunNavigationPhase(window);
        selftest::RunTabStripPhase(window);
        selftest::RunSettingsPhase(window);
        selftest::RunCallsPanePhase(window);
        selftest::RunConversationPhase(window);
    } catch (const std::exception& failure) {
        // The first exception skips the remaining phases; pictures already exported stay in the
        // folder.
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    window.Window().OrderOut();
    return 0;
}

}  // namespace vorlyn
