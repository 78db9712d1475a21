#pragma once

// The ID field's text: only ASCII digits count, at most nine are kept, nine are shown in groups of three.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::callspane {

inline constexpr std::size_t kIdDigits = 9;

// The text with every character other than the ASCII digits 0 to 9 removed.
std::string IdDigits(std::string_view text);

struct RegroupedId {
    std::string text;
    std::size_t caret = 0;  // in characters
};

// The field's new text for its current UTF-8 text and caret (in characters): its first nine digits, grouped when
// there are nine, with the caret after the same digit it followed before.
RegroupedId RegroupId(std::string_view text, std::size_t caret);

}  // namespace vorlyn::callspane
