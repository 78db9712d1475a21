#pragma once

#include <string_view>

namespace vorlyn::files {

// The order a desktop file manager shows names in: letters without regard to case, and runs of digits as the
// numbers they spell ("file2" before "file10"). Negative when `a` goes first, positive when `b` does, 0 when the
// two read the same that way. Equal numbers with more leading zeros go after.
int CompareNames(std::wstring_view a, std::wstring_view b);

}  // namespace vorlyn::files
