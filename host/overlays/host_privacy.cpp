#include "host/overlays/host_privacy.h"

#include <atomic>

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

void Disable() {
    // With no overlays to take down there is nothing to rebuild either.
    active.store(false);
}

bool IsActive() { return active.load(); }

}  // namespace vorlyn::hostprivacy
