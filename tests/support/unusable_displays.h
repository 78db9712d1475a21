#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlyn::test {

// DISPLAY values under which no X server can be reached: unset, empty, absurdly long, and a
// display number nobody serves.
inline std::vector<std::optional<std::string>> UnusableDisplayValues() {
    return {std::nullopt, "", std::string(300, ':'), ":9999"};
}

}  // namespace vorlyn::test
