#pragma once

// What the end-to-end tests in network namespaces share: finding the system tools, making the
// namespaces (or the reason they cannot be made here), running tools in them, the installations'
// own folders and reading the tools' reports.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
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

// A plane routing the test process forces reaches the processes it starts.
inline void AppendPlaneRouting(std::vector<std::string>& env) {
    if (const char* value = std::getenv("VORLYN_PLANE_ROUTING")) {
        env.push_back(std::string("VORLYN_PLANE_ROUTING=") + value);
    }
}

// The network namespaces of one test, made with the ip tool. Each set-up step gives the reason it
// failed, so that a fixture skips where namespaces cannot be made here instead of failing; what
// goes wrong once the set-up succeeded is the test's own failure.
class NamespaceLab {
public:
    static constexpr std::chrono::seconds kCommandLimit{10};

    // The reason this machine cannot make namespaces (not root, no ip tool); nullopt when it can try.
    std::optional<std::string> Prepare() {
        if (::geteuid() != 0) return "needs root to create network namespaces and veth links";
        const std::optional<std::string> ip = FindIpTool();
        if (!ip) return "the ip tool of iproute2 is not installed";
        ip_ = *ip;
        return std::nullopt;
    }

    // Runs `ip args...`; false, with LastError() saying why, when it fails.
    bool Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {ip_};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, "ip " + args.front());
    }

    // Adds the namespace and runs a program in it: `ip netns exec` fails where it cannot set up its
    // mount namespace (for one, where / is not a mount point). The reason when either fails.
    std::optional<std::string> AddNamespace(const std::string& name) {
        if (!Ip({"netns", "add", name})) return "ip netns add failed: " + lastError_;
        namespaces_.push_back(name);
        if (!Run(Exec(name, ip_, {"link", "show", "lo"}), "ip netns exec")) {
            return "cannot run programs in a network namespace: " + lastError_;
        }
        return std::nullopt;
    }

    // Runs the ip commands in order; the reason of the first that fails.
    std::optional<std::string> Configure(const std::vector<std::vector<std::string>>& steps) {
        for (const std::vector<std::string>& step : steps) {
            if (!Ip(step)) return "namespaces could not be configured: " + lastError_;
        }
        return std::nullopt;
    }

    // Two new namespaces joined by a veth link (interfaces `linkPrefix`h<pid> and `linkPrefix`v<pid>), each with
    // its address on a /24 and its loopback up; the reason when any step fails.
    std::optional<std::string> AddLinkedPair(const std::string& hostNs, const std::string& hostAddress,
                                             const std::string& viewerNs, const std::string& viewerAddress,
                                             const std::string& linkPrefix) {
        const std::string pid = std::to_string(::getpid());
        const std::string hostLink = linkPrefix + "h" + pid;  // interface names have at most 15 characters
        const std::string viewerLink = linkPrefix + "v" + pid;
        for (const std::string& ns : {hostNs, viewerNs}) {
            if (auto reason = AddNamespace(ns)) return reason;
        }
        if (!Ip({"link", "add", hostLink, "netns", hostNs, "type", "veth", "peer", "name", viewerLink, "netns",
                 viewerNs})) {
            return "no veth link between namespaces: " + lastError_;
        }
        return Configure({
            {"-n", hostNs, "addr", "add", hostAddress + "/24", "dev", hostLink},
            {"-n", viewerNs, "addr", "add", viewerAddress + "/24", "dev", viewerLink},
            {"-n", hostNs, "link", "set", "lo", "up"},
            {"-n", viewerNs, "link", "set", "lo", "up"},
            {"-n", hostNs, "link", "set", hostLink, "up"},
            {"-n", viewerNs, "link", "set", viewerLink, "up"},
        });
    }

    // The command line that runs `tool args...` in namespace `ns`.
    std::vector<std::string> Exec(const std::string& ns, const std::string& tool,
                                  const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {ip_, "netns", "exec", ns, tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Deletes every namespace added; false when one of them could not be deleted.
    bool RemoveAll() {
        bool removed = true;
        for (const std::string& ns : namespaces_) removed = Ip({"netns", "del", ns}) && removed;
        namespaces_.clear();
        return removed;
    }

    const std::string& ip() const { return ip_; }
    const std::string& LastError() const { return lastError_; }

private:
    bool Run(const std::vector<std::string>& argv, const std::string& what) {
        const CommandResult result = RunCommand(argv, {kSystemPath}, kCommandLimit);
        if (!result.Succeeded()) lastError_ = what + ": " + result.output;
        return result.Succeeded();
    }

    std::string ip_;
    std::vector<std::string> namespaces_;
    std::string lastError_;
};

// The system path and an installation's home with its data, state, configuration and cache folders below it.
inline std::vector<std::string> HomeEnvironment(const std::filesystem::path& folder) {
    const std::string home = folder.string();
    return {kSystemPath,
            "HOME=" + home,
            "XDG_DATA_HOME=" + home + "/data",
            "XDG_STATE_HOME=" + home + "/state",
            "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_CACHE_HOME=" + home + "/cache"};
}

// One installation's own folders: identity, password store, log.
class Installation {
public:
    Installation() { std::filesystem::create_directories(dir_.path() / "state"); }

    std::vector<std::string> Environment(const std::optional<std::string>& password) const {
        std::vector<std::string> env = HomeEnvironment(dir_.path());
        env.push_back("VORLYN_MACHINE_ROOT=" + dir_.path().string() + "/machine");
        if (password) env.push_back("VORLYN_PEER_PASSWORD=" + *password);
        AppendSanitizerOptions(env);
        AppendPlaneRouting(env);
        return env;
    }

    std::string Log() const { return ReadFile(dir_.path() / "state" / "VorlYN" / "vorlyn.log"); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace vorlyn::test
