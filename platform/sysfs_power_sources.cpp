#include "platform/sysfs_power_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vorlyn::platform {

namespace {

// A machine has a handful of supplies; stop looking after this many entries.
constexpr std::size_t kMaxSupplies = 64;
// Every attribute read here is a word or a number.
constexpr std::size_t kMaxAttributeBytes = 64;
constexpr std::int64_t kMinutesPerHour = 60;

std::optional<std::string> ReadAttribute(const std::filesystem::path& supply, const char* name) {
    const int fd = ::open((supply / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::array<char, kMaxAttributeBytes + 1> buffer{};
    std::size_t used = 0;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok && used < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (got == 0) break;
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (!ok || used > kMaxAttributeBytes) return std::nullopt;

    std::string_view text(buffer.data(), used);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::int64_t> ReadInteger(const std::filesystem::path& supply, const char* name) {
    const std::optional<std::string> text = ReadAttribute(supply, name);
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Minutes left from an amount (µWh or µAh) and its rate of use (µW or µA); -1 while the rate is
// still zero. Some drivers report the rate of a discharge as negative.
std::optional<std::int64_t> MinutesFromRate(std::optional<std::int64_t> amount, std::optional<std::int64_t> rate) {
    if (!amount || !rate || *amount < 0 || *amount > std::numeric_limits<std::int64_t>::max() / kMinutesPerHour ||
        *rate == std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    if (*rate == 0) return -1;
    return *amount * kMinutesPerHour / (*rate < 0 ? -*rate : *rate);
}

std::optional<std::int64_t> MinutesToEmpty(const std::filesystem::path& battery) {
    if (const auto seconds = ReadInteger(battery, "time_to_empty_now"); seconds && *seconds >= 0) return *seconds / 60;
    if (auto minutes = MinutesFromRate(ReadInteger(battery, "energy_now"), ReadInteger(battery, "power_now"))) {
        return minutes;
    }
    return MinutesFromRate(ReadInteger(battery, "charge_now"), ReadInteger(battery, "current_now"));
}

std::optional<bool> IsCharging(const std::optional<std::string>& status) {
    if (!status) return std::nullopt;
    if (*status == "Charging") return true;
    if (*status == "Discharging" || *status == "Full" || *status == "Not charging") return false;
    return std::nullopt;
}

}  // namespace

std::vector<PowerSourceDescription> ReadPowerSupplies(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> supplies;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (supplies.size() == kMaxSupplies) break;
        supplies.push_back(it->path());
    }
    std::ranges::sort(supplies);

    bool mainsOnline = false;
    std::vector<std::filesystem::path> batteries;
    for (const auto& supply : supplies) {
        const std::optional<std::string> type = ReadAttribute(supply, "type");
        if (type == "Mains" && ReadInteger(supply, "online") == 1) mainsOnline = true;
        if (type == "Battery" && ReadInteger(supply, "present") != 0) batteries.push_back(supply);
    }

    std::vector<PowerSourceDescription> sources;
    for (const auto& battery : batteries) {
        const std::optional<std::string> status = ReadAttribute(battery, "status");
        const bool discharging = status == "Discharging";
        PowerSourceDescription& source = sources.emplace_back();
        source.powerSourceState = discharging && !mainsOnline ? "Battery Power" : "AC Power";
        source.isCharging = IsCharging(status);
        if (const auto capacity = ReadInteger(battery, "capacity"); capacity && *capacity >= 0 && *capacity <= 100) {
            source.currentCapacity = capacity;
        }
        if (discharging) source.timeToEmpty = MinutesToEmpty(battery);
    }
    return sources;
}

}  // namespace vorlyn::platform
