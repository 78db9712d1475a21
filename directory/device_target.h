#pragma once

// How the address book compares and accepts the device IDs and addresses users type.

#include <string>
#include <string_view>

namespace vorlyn {

// The ID without the white space (space, tab, line feed, vertical tab, form feed, carriage return) a user types or
// pastes between digit groups; every other byte stays.
std::string CleanDeviceId(std::string_view id);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsUtf8(std::string_view text);

// True when `id` can be stored: non-empty UTF-8 without control characters (C0, DEL, C1).
bool IsStorableDeviceId(std::string_view id);

}  // namespace vorlyn
