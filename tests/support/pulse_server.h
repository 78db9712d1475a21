#pragma once

// A private sound server for a test: two null outputs, "host_out" (the default) and "viewer_out",
// each with its monitor input, reached through a socket in a temporary folder. While it lives the
// process's PULSE_SERVER points at it. Stopped and reaped on destruction.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class PulseServer {
public:
    // The server, or none with `whyNot` saying what is missing.
    static std::unique_ptr<PulseServer> Start(std::string& whyNot);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& address() const { return address_; }

private:
    PulseServer() = default;

    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<ScopedEnv> server_;
};

}  // namespace vorlyn::test
