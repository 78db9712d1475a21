#pragma once

#include <filesystem>
#include <vector>

#include "platform/power.h"

namespace vorlyn::platform {

// Describes every present battery under `root` (laid out like /sys/class/power_supply), in the
// order of the supplies' names. Unreadable, oversized or malformed attributes count as absent.
std::vector<PowerSourceDescription> ReadPowerSupplies(const std::filesystem::path& root);

}  // namespace vorlyn::platform
