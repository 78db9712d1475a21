#pragma once

// Path arithmetic on both forms the file transfer meets: POSIX paths of this computer ("/" first, "/" between
// components) and Windows-form wire paths of the peer (a drive letter, a colon and a backslash, then components
// separated by "\"). Functions that take either form decide by the first character only.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::fx {

inline constexpr std::size_t kMaxWirePathChars = 32000;

// Joins with "/" when `base` is a POSIX path, else with "\"; an empty base gives `name`.
std::wstring JoinPath(std::wstring_view base, std::wstring_view name);
// Empty for a root (a POSIX "/" or a drive root such as "C:\"), which the panel shows as the list of roots.
std::wstring ParentPath(std::wstring_view path);
// The last component; a root is its own leaf.
std::wstring LeafName(std::wstring_view path);
bool IsPosixPath(std::wstring_view path);

// A Windows-form path the panel may send: up to 32000 characters, a drive root first, then components that are
// neither empty (one trailing backslash aside) nor "." or "..", free of control characters and of " * / : < > ? \ |.
bool IsSafeAbsolutePath(std::wstring_view path);
// A name the user may give an item: 1 to 255 characters, not "." or "..", none of the characters above nor a
// direction or control character (foundation/display_text.h), and not ending in a space or a dot.
bool IsSafeName(std::wstring_view name);
// A name a transfer may make on either side, joined onto a folder there: not empty, not "." or "..", without "/"
// or "\\" (so that the join stays one level below that folder), and without a control or direction character (which
// would make it read otherwise than it runs).
bool IsPlainLeafName(std::wstring_view name);
// The name or path as a message or a log line shows it: each control or direction character as "<U+XXXX>".
std::wstring ShownName(std::wstring_view name);

// The part file that holds an unfinished transfer to `target`: target + "." + the tag as 8 upper-case hex digits +
// ".vorlyn-part". A leaf too long for that within the file system's 255-byte name limit keeps its first bytes and
// gets "~" and 16 hex digits of the whole leaf's hash instead, so that different targets keep different part files.
std::wstring PartPath(std::wstring_view target, std::uint32_t tag);

}  // namespace vorlyn::fx
