#pragma once

// A private sound server for a test, reached through a socket in a temporary folder: by default two
// null outputs, "host_out" (the default) and "viewer_out", each with its monitor input; or the
// devices and defaults a script of the server's commands sets up. While it lives the process's
// PULSE_SERVER points at it. Stopped and reaped on destruction.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class PulseServer {
public:
    // The server, or none with `whyNot` saying what is missing.
    static std::unique_ptr<PulseServer> Start(std::string& whyNot);
    // The server set up by `script` alone (lines such as "load-module module-null-sink
    // sink_name=speaker" and "set-default-sink speaker"), or none with `whyNot` saying why.
    static std::unique_ptr<PulseServer> StartWithScript(const std::string& script, std::string& whyNot);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& address() const { return address_; }

    // Ends every client's recording of the input `source` (the recording client sees its stream
    // fail); recordings of the server's own modules stay. How many were ended, or none when the
    // server cannot be asked.
    std::optional<int> KillRecordingsOf(const std::string& source) const;

private:
    PulseServer() = default;
    static std::unique_ptr<PulseServer> Launch(const std::vector<std::string>& setup, std::string& whyNot,
                                               std::unique_ptr<PulseServer> server);

    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::optional<ScopedEnv> server_;
};

}  // namespace vorlyn::test
