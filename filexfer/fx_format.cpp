/*
 * Prints a byte count in the largest unit it reaches, in steps of 1024.
 */
#include "filexfer/fx_format.h"

#include <cstdio>
#include <string_view>

#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx {

std::wstring FormatBytes(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    char text[48];
    if (bytes < kKiB) {
        std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < kMiB) {
        // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575 still counts as
        // KB and gives "1024.0 KB".
        std::snprintf(text, sizeof(text), "%.1f KB", static_cast<double>(bytes) / kKiB);
    } else if (bytes >= kGiB) {
        // No larger unit follows, so 2048 GiB prints as "2048.00 GB".
        std::snprintf(text, sizeof(text), "%.2f GB", static_cast<double>(bytes) / kGiB);
    } else {
        std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / kMiB);
    }
    return FromUtf8(std::string_view(text));
}

}  // namespace vorlyn::fx
