#pragma once

#include <string>
#include <string_view>

namespace vorlyn::platform::ui {

// The first user-perceived character of the UTF-8 text (a base with its combining marks), upper-cased; empty for
// empty or invalid text.
std::string FirstCharacterUpperCased(std::string_view utf8);

}  // namespace vorlyn::platform::ui
