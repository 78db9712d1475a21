#pragma once

// For tests: plays a raw 48 kHz 16-bit file on one output of the test's sound server with the
// server's own player (pacat), until the file ends or the object goes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/xvfb.h"

extern char** environ;

namespace vorlyn::test {

class RawPcmPlayer {
public:
    RawPcmPlayer() = default;
    RawPcmPlayer(const RawPcmPlayer&) = delete;
    RawPcmPlayer& operator=(const RawPcmPlayer&) = delete;
    ~RawPcmPlayer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // False when pacat is missing or could not be started.
    bool Play(const std::string& path, const std::string& device, int channels, int latencyMs) {
        const auto pacat = FindOnPath("pacat");
        if (!pacat) return false;
        std::vector<std::string> arguments{*pacat,
                                           "--playback",
                                           "--device=" + device,
                                           "--format=s16le",
                                           "--rate=48000",
                                           "--channels=" + std::to_string(channels),
                                           "--latency-msec=" + std::to_string(latencyMs),
                                           "--raw",
                                           path};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&pid_, pacat->c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace vorlyn::test
