#pragma once

// What the end-to-end tests in network namespaces share: finding the system tools, running them,
// the installations' own folders and reading the tools' reports.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/connect/child_process.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

inline constexpr const char* kSystemPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The first executable of `candidates` (full paths).
inline std::optional<std::string> FindTool(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return std::string(path);
    }
    return std::nullopt;
}

inline std::optional<std::string> FindIpTool() {
    return FindTool({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
}

inline bool Contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// The rest of the first line of `output` that follows `prefix`; empty when there is none.
inline std::string ReportedValue(const std::string& output, const std::string& prefix) {
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos) return {};
    const std::size_t start = at + prefix.size();
    return output.substr(start, output.find('\n', start) - start);
}

// The sanitizers' settings, passed on to the tools so that they report as the test does.
inline void AppendSanitizerOptions(std::vector<std::string>& env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
}

// One installation's own folders: identity, password store, log.
class Installation {
public:
    Installation() { std::filesystem::create_directories(dir_.path() / "state"); }

    std::vector<std::string> Environment(const std::optional<std::string>& password) const {
        const std::string home = dir_.path().string();
        std::vector<std::string> env = {kSystemPath,
                                        "HOME=" + home,
                                        "XDG_DATA_HOME=" + home + "/data",
                                        "XDG_STATE_HOME=" + home + "/state",
                                        "XDG_CONFIG_HOME=" + home + "/config",
                                        "XDG_CACHE_HOME=" + home + "/cache",
                                        "VORLYN_MACHINE_ROOT=" + home + "/machine"};
        if (password) env.push_back("VORLYN_PEER_PASSWORD=" + *password);
        AppendSanitizerOptions(env);
        return env;
    }

    std::string Log() const { return ReadFile(dir_.path() / "state" / "VorlYN" / "vorlyn.log"); }

private:
    TempDir dir_;
};

}  // namespace vorlyn::test
