#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>

#include "platform/power.h"

struct _XDisplay;

namespace vorlyn::platform {

// Keeps the X screen saver (and with it display power saving) from starting through idleness.
// Each hold is its own connection to the server named by DISPLAY with the saver suspended; the
// server ends the suspension when that connection goes away, so nothing outlives the process.
class X11DisplaySleep final : public DisplaySleepBlocker {
public:
    X11DisplaySleep() = default;
    ~X11DisplaySleep() override;
    X11DisplaySleep(const X11DisplaySleep&) = delete;
    X11DisplaySleep& operator=(const X11DisplaySleep&) = delete;

    // A new hold's identifier (1, 2, ...), or one of the kAssertion* error codes of power.h.
    std::expected<std::uint32_t, int> Hold() override;
    // Ends the hold; false when the identifier is not held.
    bool Release(std::uint32_t id) override;

private:
    std::mutex mutex_;
    std::map<std::uint32_t, _XDisplay*> held_;
    std::uint32_t nextId_ = 1;
};

// Makes X11DisplaySleep the blocker of every LinuxPowerPlatform without one of its own (DefaultPowerPlatform's
// included); a process with an X display calls it at startup.
void InstallX11DisplaySleep();

}  // namespace vorlyn::platform
