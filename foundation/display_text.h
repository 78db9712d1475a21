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

// The length in bytes of the bidirectional mark, embedding, override or isolate (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) that `text` starts with; 0 when it starts with none. Such a character makes a name read
// otherwise than its characters run ("…exe.txt").
std::size_t DirectionControlBytes(std::string_view text);
bool HasDirectionControl(std::string_view text);

}  // namespace vorlyn
