#pragma once

// Text on the file-transfer wire: wide strings (one UTF-32 unit per character) in memory, UTF-8 on the wire.
// A wire string is a u16 byte length, then that many bytes of UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::fx {

inline constexpr std::size_t kMaxWireStringBytes = 65535;

// Units in U+D800..U+DFFF, above U+10FFFF or negative become U+FFFD.
std::string ToUtf8(std::wstring_view text);
// Lenient: a bad lead byte or a broken sequence gives U+FFFD and decoding goes on; a sequence cut by the end gives
// one U+FFFD and ends. Overlong forms, surrogates and values above U+10FFFF pass through as decoded.
std::wstring FromUtf8(std::string_view bytes);
std::wstring FromUtf8(std::span<const std::uint8_t> bytes);

// Display text (a label): cut to its first 65535 UTF-8 bytes, possibly inside a character.
void PackString(std::vector<std::uint8_t>& out, std::wstring_view text);
// A path or name, which is never cut: false, with nothing written, when its UTF-8 is longer than 65535 bytes.
[[nodiscard]] bool PackPath(std::vector<std::uint8_t>& out, std::wstring_view path);
// None when fewer than 2 bytes remain, or fewer than the length says (`pos` is then past the length already).
std::optional<std::wstring> ReadString(std::span<const std::uint8_t> data, std::size_t& pos);

}  // namespace vorlyn::fx
