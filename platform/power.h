#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform {

// One power source as the system describes it; a field the source does not report stays empty.
struct PowerSourceDescription {
    std::optional<std::string> powerSourceState;  // "Battery Power" or "AC Power"
    std::optional<bool> isCharging;
    std::optional<std::int64_t> currentCapacity;  // percent
    std::optional<std::int64_t> timeToEmpty;      // minutes; -1 while the system is still estimating

    bool operator==(const PowerSourceDescription&) const = default;
};

// Scheduling classes of latency-critical threads, most urgent first.
enum class QosClass { UserInteractive, UserInitiated, Utility };

// Nice value the Linux scheduler gets for each class: UserInteractive -10, UserInitiated -5, Utility 5.
int NiceValueFor(QosClass qos);

// Error codes of CreateDisplaySleepAssertion.
inline constexpr int kAssertionNoDisplay = 1;             // no blocker; DISPLAY unset or unusable; server unreachable
inline constexpr int kAssertionNoScreenSaverSupport = 2;  // the server lacks MIT-SCREEN-SAVER 1.1 or later
inline constexpr int kAssertionIdsExhausted = 3;

// Keeps the display from blanking or sleeping through idleness while a hold lasts. The windowing system provides
// it (platform/x11/x11_display_sleep.h); the core links none.
class DisplaySleepBlocker {
public:
    virtual ~DisplaySleepBlocker() = default;
    // A new hold's non-zero identifier, or one of the kAssertion* error codes.
    virtual std::expected<std::uint32_t, int> Hold() = 0;
    // Ends the hold; false when the identifier is not held.
    virtual bool Release(std::uint32_t id) = 0;
};

using DisplaySleepBlockerFactory = std::unique_ptr<DisplaySleepBlocker> (*)();

// Sets the factory of the blocker a LinuxPowerPlatform made without one uses; each such platform calls it once, at
// its first assertion or release, so a process installs it at startup. Null (the default) leaves the platforms
// without a blocker: their assertions fail with kAssertionNoDisplay.
void InstallDisplaySleepBlockerFactory(DisplaySleepBlockerFactory factory);

// The system's power management and thread scheduling, behind an interface so that the
// foundation can be tested against a double.
class PowerPlatform {
public:
    virtual ~PowerPlatform() = default;

    // Keeps the display from blanking or sleeping through idleness until released.
    // Returns a non-zero identifier, or an error code (never success that did nothing).
    virtual std::expected<std::uint32_t, int> CreateDisplaySleepAssertion(std::string_view name) = 0;
    // False when the identifier is not held.
    virtual bool ReleaseAssertion(std::uint32_t id) = 0;
    // Empty when the system has no information.
    virtual std::vector<PowerSourceDescription> PowerSources() = 0;
    // Sets the calling thread's class; false when the system refused it.
    virtual bool SetCurrentThreadQos(QosClass qos) = 0;
};

inline constexpr std::string_view kSysfsPowerSupplyRoot = "/sys/class/power_supply";

// The display-sleep blocker for the display, /sys/class/power_supply for the sources and the thread's nice value for
// the class.
class LinuxPowerPlatform final : public PowerPlatform {
public:
    // The blocker comes from the installed factory.
    explicit LinuxPowerPlatform(std::filesystem::path powerSupplyRoot = kSysfsPowerSupplyRoot);
    explicit LinuxPowerPlatform(std::unique_ptr<DisplaySleepBlocker> displaySleep,
                                std::filesystem::path powerSupplyRoot = kSysfsPowerSupplyRoot);
    ~LinuxPowerPlatform() override;

    std::expected<std::uint32_t, int> CreateDisplaySleepAssertion(std::string_view name) override;
    bool ReleaseAssertion(std::uint32_t id) override;
    std::vector<PowerSourceDescription> PowerSources() override;
    bool SetCurrentThreadQos(QosClass qos) override;

private:
    // Null when no blocker was given or installed.
    DisplaySleepBlocker* DisplaySleep();

    std::once_flag displaySleepResolved_;
    std::unique_ptr<DisplaySleepBlocker> displaySleep_;
    std::filesystem::path powerSupplyRoot_;
};

// The process's Linux implementation: created on first use, never destroyed; its blocker comes from the installed
// factory.
PowerPlatform& DefaultPowerPlatform();

}  // namespace vorlyn::platform
