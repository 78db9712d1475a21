#pragma once

#include <string_view>

namespace vorlyn::machine {

// The machine's unattended password: 12 to 256 bytes of well-formed UTF-8 without control bytes.
bool ValidPassword(std::string_view password);

}  // namespace vorlyn::machine
