#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn {

// How many characters of a peer's text are shown at most; longer texts end in "…".
inline constexpr std::size_t kDisplayTextMaxChars = 96;

// A name or line from a peer, made safe to show on one line: line breaks and tabs become a space, every other
// control character (C0, DEL, C1) and every bidirectional mark, embedding, override and isolate is removed, an
// invalid UTF-8 sequence becomes U+FFFD, spaces are trimmed at both ends, and the text is cut to `maxChars`
// characters (the last of them "…").
std::string DisplayText(std::string_view text, std::size_t maxChars = kDisplayTextMaxChars);

// True for a character no name a peer hands over may hold: a control character (C0, DEL, C1) or a bidirectional
// mark, embedding, override or isolate (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which makes a
// name read otherwise than its characters run ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
constexpr bool IsRefusedNameCharacter(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool direction =
        c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || direction;
}

// The length in bytes of the refused character the UTF-8 `text` starts with; 0 when it starts with another.
std::size_t RefusedNameCharacterBytes(std::string_view text);
bool HoldsRefusedNameCharacter(std::string_view text);

}  // namespace vorlyn
