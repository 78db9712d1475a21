#pragma once

#include <cstddef>
#include <filesystem>

namespace vorlyn::platform {

// A process killed while writing a file atomically leaves its temporary (TemporaryNameFor) behind,
// possibly holding a secret. This removes from `folder` every such temporary whose writing process
// is gone: it is renamed to a name of this process, its bytes are overwritten with zeros and
// flushed, then it is unlinked. A temporary with a second link is only unlinked, as its bytes are
// the other name's content. Temporaries of live processes, this one's included, stay. Returns how
// many were removed; a missing folder has none.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& folder);

// The start-up clean-up: RemoveStaleTemporaries on every user folder the product writes its files
// to (application support, preferences, secrets).
void RemoveStaleUserTemporaries();

// RemoveStaleUserTemporaries once per process for each place those folders are found at (the
// environment that locates them may change). The stores call it on first use.
void RemoveStaleUserTemporariesOnce();

}  // namespace vorlyn::platform
