#include "host/overlays/host_privacy.h"

#include <atomic>

#include "foundation/logger.h"

namespace vorlyn::hostprivacy {

namespace {

std::atomic<CaptureFilterRebuildHook> rebuildHook{nullptr};
std::atomic<bool> active{false};

}  // namespace

std::vector<std::uint32_t> OverlayWindowIds() {
    // No overlay window exists while privacy mode cannot turn on.
    return {};
}

void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook) { rebuildHook.store(hook); }

CaptureFilterRebuildHook CaptureFilterRebuild() { return rebuildHook.load(); }

bool Enable() {
    if (active.load()) return true;
    if (rebuildHook.load() == nullptr) {
        common::Logger::GetCoreLogger()->error(
            "[PRIVACY] The capture pipeline has not registered its filter rebuild hook - refusing, because the "
            "overlay would be captured and the remote operator would go blind.");
        return false;
    }
    common::Logger::GetCoreLogger()->error("[PRIVACY] Could not create the overlay window - privacy mode refused.");
    return false;
}

void Disable() {
    // With no overlays to take down there is nothing to rebuild either.
    active.store(false);
}

bool IsActive() { return active.load(); }

}  // namespace vorlyn::hostprivacy
