#pragma once

// A secret read from standard input: typed on a terminal without echo, or piped in.

#include <chrono>
#include <cstddef>
#include <string>

namespace vorlyn::machine {

// How long a reader waits for the whole secret: a person typing, or a pipe or file.
struct SecretDeadlines {
    std::chrono::milliseconds terminal{std::chrono::seconds(120)};
    std::chrono::milliseconds other{std::chrono::seconds(10)};
};

// Reads a secret of 1 to `maxBytes` bytes from standard input into `secret`; false (with `secret` wiped)
// when it could not be read completely and correctly.
// - From a terminal (refused unless `allowTerminal`): echo is off while reading, the secret ends at the
//   first Return, and the terminal's settings come back afterwards with a line feed on standard error.
// - From anything else: the secret is everything up to the end of input, less one trailing line feed.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the read as failed; their previous actions come back before it
// returns, as they do on every path.
bool ReadSecret(std::string& secret, std::size_t maxBytes, bool allowTerminal, SecretDeadlines deadlines = {});

}  // namespace vorlyn::machine
