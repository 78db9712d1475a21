#pragma once

// A code or settings text piped into the `--managed-host` command line.

#include <chrono>
#include <cstddef>
#include <string>

namespace vorlyn::managedhost {

// Reads standard input to its end into `text`, less one trailing line feed. False (with `text` wiped) for
// a terminal, a read or wait error, more than `limit` bytes, or input that has not ended by `deadline`.
bool ReadSecret(std::string& text, std::size_t limit,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace vorlyn::managedhost
