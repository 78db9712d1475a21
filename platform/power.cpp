#include "platform/power.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "platform/sysfs_power_sources.h"

namespace vorlyn::platform {

int NiceValueFor(QosClass qos) {
    switch (qos) {
        case QosClass::UserInteractive: return -10;
        case QosClass::UserInitiated: return -5;
        case QosClass::Utility: return 5;
    }
    return 0;
}

namespace {

std::atomic<DisplaySleepBlockerFactory> g_displaySleepBlockerFactory{nullptr};

}  // namespace

void InstallDisplaySleepBlockerFactory(DisplaySleepBlockerFactory factory) { g_displaySleepBlockerFactory = factory; }

LinuxPowerPlatform::LinuxPowerPlatform(std::filesystem::path powerSupplyRoot)
    : powerSupplyRoot_(std::move(powerSupplyRoot)) {}

LinuxPowerPlatform::LinuxPowerPlatform(std::unique_ptr<DisplaySleepBlocker> displaySleep,
                                       std::filesystem::path powerSupplyRoot)
    : displaySleep_(std::move(displaySleep)), powerSupplyRoot_(std::move(powerSupplyRoot)) {}

LinuxPowerPlatform::~LinuxPowerPlatform() = default;

DisplaySleepBlocker* LinuxPowerPlatform::DisplaySleep() {
    std::call_once(displaySleepResolved_, [this] {
        if (displaySleep_) return;
        if (const DisplaySleepBlockerFactory factory = g_displaySleepBlockerFactory.load()) displaySleep_ = factory();
    });
    return displaySleep_.get();
}

std::expected<std::uint32_t, int> LinuxPowerPlatform::CreateDisplaySleepAssertion(std::string_view) {
    // Without a windowing system there is no display to keep awake. Blockers keep no name for a hold.
    DisplaySleepBlocker* const displaySleep = DisplaySleep();
    if (displaySleep == nullptr) return std::unexpected(kAssertionNoDisplay);
    return displaySleep->Hold();
}

bool LinuxPowerPlatform::ReleaseAssertion(std::uint32_t id) {
    DisplaySleepBlocker* const displaySleep = DisplaySleep();
    return displaySleep != nullptr && displaySleep->Release(id);
}

std::vector<PowerSourceDescription> LinuxPowerPlatform::PowerSources() { return ReadPowerSupplies(powerSupplyRoot_); }

bool LinuxPowerPlatform::SetCurrentThreadQos(QosClass qos) {
    // On Linux the nice value belongs to the thread; lowering it below the current one needs
    // CAP_SYS_NICE or a matching RLIMIT_NICE, otherwise the call fails with EACCES/EPERM.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), NiceValueFor(qos)) == 0;
}

PowerPlatform& DefaultPowerPlatform() {
    static PowerPlatform* const platform = new LinuxPowerPlatform();
    return *platform;
}

}  // namespace vorlyn::platform
