#include "platform/power.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/sysfs_power_sources.h"
#include "platform/x11_display_sleep.h"

namespace vorlyn::platform {

int NiceValueFor(QosClass qos) {
    switch (qos) {
        case QosClass::UserInteractive: return -10;
        case QosClass::UserInitiated: return -5;
        case QosClass::Utility: return 5;
    }
    return 0;
}

LinuxPowerPlatform::LinuxPowerPlatform(std::filesystem::path powerSupplyRoot)
    : displaySleep_(std::make_unique<X11DisplaySleep>()), powerSupplyRoot_(std::move(powerSupplyRoot)) {}

LinuxPowerPlatform::~LinuxPowerPlatform() = default;

std::expected<std::uint32_t, int> LinuxPowerPlatform::CreateDisplaySleepAssertion(std::string_view) {
    // The X server keeps no name for a suspension.
    return displaySleep_->Hold();
}

bool LinuxPowerPlatform::ReleaseAssertion(std::uint32_t id) { return displaySleep_->Release(id); }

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
