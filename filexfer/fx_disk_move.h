#pragma once

#include <expected>
#include <string_view>

#include "filexfer/fx_disk_failure.h"

namespace vorlyn::fx::disk {

// A move between file systems: `from` (symbolic links as links, folders with everything in them) is copied to a
// fresh temporary name in `to`'s folder, each file flushed, the temporary renamed onto `to` (replacing a file or
// an empty folder only with `replace`), and `from` removed last. A failure before that rename removes the
// temporary and leaves both originals; a source that cannot be removed afterwards leaves the copy in place.
// Copy and removal failures carry code 5.
std::expected<void, Failure> MoveAcrossVolumes(std::wstring_view from, std::wstring_view to, bool replace);

}  // namespace vorlyn::fx::disk
