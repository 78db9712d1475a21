#include "calls/camera/camera_windows.h"

#include <atomic>

namespace vorlyn::remotecamera {

namespace {

std::atomic<std::uint32_t> panelWindow{0};

}  // namespace

std::vector<std::uint32_t> WindowIds() {
    const std::uint32_t window = panelWindow.load();
    if (window == 0) return {};
    return {window};
}

void SetPanelWindowNumber(std::uint32_t windowNumber) { panelWindow.store(windowNumber); }

}  // namespace vorlyn::remotecamera
