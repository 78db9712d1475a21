#pragma once

// The text of the connection history file: one row per line, newest first,
// when TAB target TAB outcome TAB seconds LF, in UTF-8.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "directory/connection_history.h"

namespace vorlyn::connectionhistory {

// A longer file is read up to its last whole line within the bound.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// True for a non-empty target without control characters (below U+0020, or U+007F), which could break a line.
bool StorableTarget(std::wstring_view target);

// The rows of the file in file order, at most kMaxRows. A line is skipped when it lacks a second tab, when
// its outcome or seconds do not read as a number of their size, or when its text is not UTF-8 or its target is
// not storable. Outcomes of 6 and above become "Failed"; negative seconds become 0, too many the largest value.
std::vector<ConnectionHistory::Entry> ParseFile(std::string_view text);

std::string FormatFile(std::span<const ConnectionHistory::Entry> entries);

}  // namespace vorlyn::connectionhistory
