#pragma once

#include <cstdint>

#include "platform/power.h"

namespace vorlyn::system {

// What a thread does; selects its scheduling class. Any other value counts as background work.
enum class ThreadExecutionRole : int {
    RealtimeCapture = 0,  // the host broadcast engine's capture and input threads
    Interactive = 1,
    Streaming = 2,
    UserInitiated = 3,
    Background = 4,
};

struct BatteryStatus {
    bool onBattery = false;
    std::uint8_t percent = 100;
    bool charging = false;
    std::int32_t minutesToEmpty = 0;  // never negative; 0 when unknown or still being estimated

    bool operator==(const BatteryStatus&) const = default;
};

// Keeps the display awake for the session, sets the scheduling class of latency-critical threads
// and reports the power source. Its methods take no lock: the assertion is managed from the main
// thread and each thread sets its own priority.
class SystemPowerManager {
public:
    // The process's manager over the system's power platform; destroyed at exit, giving the
    // default power behaviour back.
    static SystemPowerManager& Instance();

    explicit SystemPowerManager(platform::PowerPlatform& platform);
    ~SystemPowerManager();
    SystemPowerManager(const SystemPowerManager&) = delete;
    SystemPowerManager& operator=(const SystemPowerManager&) = delete;

    // Holds a display-sleep assertion; true at once when it is already held. A refusal is logged
    // and leaves nothing recorded, so a later call tries again.
    bool EnableHighPerformanceMode();
    // Releases the assertion if held; otherwise does nothing.
    void RestoreDefaultPolicy();
    // Sets the calling thread's scheduling class for the role; true when the system accepted it.
    bool ApplyThreadPriority(ThreadExecutionRole role);
    // The first described power source, or on-AC defaults when there is none.
    BatteryStatus QueryBatteryStatus() const;

    // Only recorded; the network interface is left alone.
    bool EnableWiFiMediaStreamingMode();
    void DisableWiFiMediaStreamingMode();

    bool IsHighPerformanceActive() const { return active_; }
    bool IsWiFiMediaStreamingEnabled() const { return wifiMediaStreaming_; }

private:
    platform::PowerPlatform& platform_;
    bool active_ = false;
    std::uint32_t assertionId_ = 0;
    bool wifiMediaStreaming_ = false;
};

}  // namespace vorlyn::system
