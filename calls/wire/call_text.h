#pragma once

// The lenient UTF-8 reading of the display names and chat lines that arrive in call records.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlyn::hostcall {

// One wide character per code point. A sequence whose continuation bytes are missing or malformed, or a byte that
// starts none, gives U+FFFD and reading resumes at the very next byte. Overlong forms, surrogates and values above
// U+10FFFF pass unchecked.
std::wstring FromUtf8(const std::uint8_t* bytes, std::size_t length);

}  // namespace vorlyn::hostcall
