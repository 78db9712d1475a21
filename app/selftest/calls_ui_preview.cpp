#include "app/selftest/calls_ui_preview.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vorlyn {

int RunCallsUiPreview(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) return 2;
    std::fputs("Calls UI self-test: the calls views are not built yet.\n", stderr);
    return 1;
}

}  // namespace vorlyn
