#pragma once

#include <string_view>

namespace vorlyn {

// True when `text` is well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF and no
// sequence cut off by the end. A NUL byte is well-formed.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace vorlyn
