#pragma once

#include <string>
#include <string_view>

namespace vorlyn {

// Decodes UTF-8 for display, never failing: a byte that cannot start a sequence, or a sequence with a wrong
// continuation byte, becomes U+FFFD and decoding goes on with the next byte; a sequence cut off by the end of the
// text becomes one U+FFFD. Values that are no character (surrogates, beyond U+10FFFF) become U+FFFD too.
std::wstring LenientUtf8ToWide(std::string_view text);

}  // namespace vorlyn
