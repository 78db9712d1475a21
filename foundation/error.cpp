#include "foundation/error.h"

#include <fmt/format.h>

namespace vorlyn::common {

std::string Error::ToString() const {
    const auto number = static_cast<unsigned>(code);
    if (osError == 0) return fmt::format("[Error code: {}] {}", number, message);
    return fmt::format("[Error code: {}, OS error: 0x{:08X}] {}", number, osError, message);
}

}  // namespace vorlyn::common
