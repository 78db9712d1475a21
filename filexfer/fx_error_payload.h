#pragma once

// The payload of an Error reply: u32 code, then the text as UTF-8 filling the rest (no length, no terminator).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "filexfer/fx_errors.h"

namespace vorlyn::fx {

void PackError(std::vector<std::uint8_t>& out, std::uint32_t code, std::wstring_view text);
// Code 0 and "Malformed error" for fewer than 4 bytes.
FxError UnpackError(std::span<const std::uint8_t> payload);

}  // namespace vorlyn::fx
