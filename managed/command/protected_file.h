#pragma once

// A secret handed over in a file only root can have written, consumed when read.

#include <cstddef>
#include <string>

namespace vorlyn::machine {

// Reads the file at the absolute `path` into `secret` and removes it; root only. Every folder from "/" on
// must be root's and writable neither by its group nor by others (each opened without following a symbolic
// link), and the file a regular file of root's with no group or other permission, one link and 1 to
// `maxBytes` + 1 bytes. Once read, the file is unlinked and its folder flushed to disk, so a second read
// fails. One trailing line feed is dropped; the secret left must be 1 to `maxBytes` bytes. False (with
// `secret` wiped) on any failure.
bool ProtectedFile(const std::string& path, std::string& secret, std::size_t maxBytes);

}  // namespace vorlyn::machine
