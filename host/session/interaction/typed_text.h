#pragma once

// The clipboard's text as remote "type the clipboard" actions type it: UTF-16, at most 100000 units, in pieces of
// at most 16 units that never split a character.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn {

inline constexpr std::size_t kMaxTypedUnits = 100000;
inline constexpr std::size_t kTypedPieceUnits = 16;

// UTF-8 to UTF-16, stopping before the unit that would pass `maxUnits` (never between two halves of a
// character); malformed sequences are skipped.
std::u16string Utf8ToUtf16Bounded(std::span<const std::uint8_t> utf8, std::size_t maxUnits);

// Pieces of at most kTypedPieceUnits units; a piece that would end between the two halves of a character ends one
// unit early.
std::vector<std::u16string_view> TypingPieces(std::u16string_view text);

// The text on this machine's clipboard, bounded as above; empty when the clipboard holds no text.
std::optional<std::u16string> ClipboardTextForTyping();

}  // namespace vorlyn
