#include "foundation/system_power_manager.h"

#include <algorithm>
#include <limits>

#include "foundation/logger.h"

namespace vorlyn::system {

namespace {

constexpr const char* kAssertionName = "VorlYN Remote Desktop High-Performance Session";
constexpr const char* kBatteryPowerState = "Battery Power";

platform::QosClass QosClassFor(ThreadExecutionRole role) {
    switch (static_cast<int>(role)) {
        case 0:
        case 1: return platform::QosClass::UserInteractive;
        case 2:
        case 3: return platform::QosClass::UserInitiated;
        default: return platform::QosClass::Utility;
    }
}

}  // namespace

SystemPowerManager& SystemPowerManager::Instance() {
    static SystemPowerManager instance(platform::DefaultPowerPlatform());
    return instance;
}

SystemPowerManager::SystemPowerManager(platform::PowerPlatform& platform) : platform_(platform) {}

SystemPowerManager::~SystemPowerManager() { RestoreDefaultPolicy(); }

bool SystemPowerManager::EnableHighPerformanceMode() {
    if (active_) return true;
    const auto assertion = platform_.CreateDisplaySleepAssertion(kAssertionName);
    if (!assertion) {
        common::Logger::GetCoreLogger()->warn("SystemPowerManager: Failed to create power assertion (err={})",
                                              assertion.error());
        return false;
    }
    assertionId_ = *assertion;
    active_ = true;
    common::Logger::GetCoreLogger()->info(
        "SystemPowerManager: Continuous High-Performance Execution Mode active (assertion={})", assertionId_);
    return true;
}

void SystemPowerManager::RestoreDefaultPolicy() {
    if (!active_) return;
    if (assertionId_ != 0) platform_.ReleaseAssertion(assertionId_);
    assertionId_ = 0;
    active_ = false;
    common::Logger::GetCoreLogger()->info("SystemPowerManager: Restored default system power policy");
}

bool SystemPowerManager::ApplyThreadPriority(ThreadExecutionRole role) {
    return platform_.SetCurrentThreadQos(QosClassFor(role));
}

BatteryStatus SystemPowerManager::QueryBatteryStatus() const {
    BatteryStatus status;
    const std::vector<platform::PowerSourceDescription> sources = platform_.PowerSources();
    if (sources.empty()) return status;
    const platform::PowerSourceDescription& source = sources.front();
    status.onBattery = source.powerSourceState == kBatteryPowerState;
    status.charging = source.isCharging.value_or(false);
    if (source.currentCapacity) status.percent = static_cast<std::uint8_t>(*source.currentCapacity & 0xFF);
    if (source.timeToEmpty) {
        status.minutesToEmpty = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(*source.timeToEmpty, 0, std::numeric_limits<std::int32_t>::max()));
    }
    return status;
}

bool SystemPowerManager::EnableWiFiMediaStreamingMode() {
    wifiMediaStreaming_ = true;
    return true;
}

void SystemPowerManager::DisableWiFiMediaStreamingMode() { wifiMediaStreaming_ = false; }

}  // namespace vorlyn::system
