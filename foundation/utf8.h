#pragma once

#include <string>
#include <string_view>

namespace vorlyn {

// True when `text` is well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF and no
// sequence cut off by the end. A NUL byte is well-formed.
bool IsWellFormedUtf8(std::string_view text);

// Each byte of `bytes` as one wide character of the same value (text read as Latin-1).
std::wstring WidenBytes(std::string_view bytes);

}  // namespace vorlyn
