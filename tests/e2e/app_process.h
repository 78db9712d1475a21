#pragma once

// Running the built Vorlyn-Remote as a child process for the end-to-end tests: an installation's own
// home, the environment it runs with, a user other than root (the application refuses root) and a
// machine root standing in for the machine-wide folders.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "net/unattended_password_store.h"
#include "platform/preferences.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

// The unprivileged user the application runs as ("nobody").
inline constexpr uid_t kAppUser = 65534;
inline constexpr gid_t kAppGroup = 65534;

inline bool ChownTree(const std::filesystem::path& root, uid_t uid, gid_t gid) {
    if (::lchown(root.c_str(), uid, gid) != 0) return false;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) return false;
    }
    return !error;
}

// The command line that runs `argv` as kAppUser.
inline std::vector<std::string> AsAppUser(const std::vector<std::string>& argv) {
    std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kAppUser),
                                     "--regid=" + std::to_string(kAppGroup), "--clear-groups"};
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// One installation's home: identity, password store, preferences and log.
class AppHome {
public:
    // `firstStart` false: the first-use decision is already taken, so the application starts without its terms
    // window.
    explicit AppHome(bool firstStart = false) {
        std::filesystem::create_directories(dir_.path() / "state");
        std::filesystem::create_directories(dir_.path() / "run");
        ::chmod((dir_.path() / "run").c_str(), 0700);
        if (!firstStart) {
            const std::filesystem::path preferences = dir_.path() / "config" / "VorlYN";
            std::filesystem::create_directories(preferences);
            ::chmod(preferences.c_str(), 0700);
            platform::Preferences(preferences / "preferences").SetBool("StartupDefaultEvaluated", true);
        }
    }

    const std::filesystem::path& path() const { return dir_.path(); }

    // `display` empty: Qt draws offscreen.
    std::vector<std::string> Environment(const std::string& display, const std::filesystem::path& machineRoot) const {
        std::vector<std::string> env = HomeEnvironment(dir_.path());
        env.push_back("XDG_RUNTIME_DIR=" + dir_.path().string() + "/run");
        env.push_back("VORLYN_MACHINE_ROOT=" + machineRoot.string());
        if (display.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            env.push_back("DISPLAY=" + display);
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        AppendSanitizerOptions(env);
        AppendPlaneRouting(env);
        return env;
    }

    // Stores the unattended password as the application's settings do, in this home.
    bool SetUnattendedPassword(const std::string& password) const {
        const std::string home = dir_.path().string();
        ScopedEnv h("HOME", home), d("XDG_DATA_HOME", home + "/data"), s("XDG_STATE_HOME", home + "/state"),
            c("XDG_CONFIG_HOME", home + "/config"), k("XDG_CACHE_HOME", home + "/cache");
        return sessionauth::SetUnattendedPassword(password);
    }

    // Hands the home to the application's user.
    bool GiveToAppUser() const { return ChownTree(dir_.path(), kAppUser, kAppGroup); }

    std::string Log() const { return ReadFile(dir_.path() / "state" / "VorlYN" / "vorlyn.log"); }

private:
    TempDir dir_;
};

// The machine-wide folders of one test, below a private root.
class MachineRoot {
public:
    MachineRoot() { ::chmod(dir_.path().c_str(), 0755); }

    const std::filesystem::path& path() const { return dir_.path(); }

    // The service's unit file, root-owned with `mode`: the application then counts as installed
    // when the mode lets neither group nor others write.
    void InstallService(mode_t mode) const {
        const auto units = dir_.path() / "lib/systemd/system";
        std::filesystem::create_directories(units);
        const auto unit = units / "com.vorlyn.remote.service.service";
        std::ofstream(unit) << "[Service]\n";
        ::chmod(unit.c_str(), mode);
    }

    // The machine directory with the modes root sets up.
    std::filesystem::path MakeMachineDirectory() const {
        const auto managed = dir_.path() / "var/lib/VorlYn-Remote/Managed";
        std::filesystem::create_directories(managed);
        for (auto folder = managed; folder != dir_.path(); folder = folder.parent_path()) ::chmod(folder.c_str(), 0755);
        return managed;
    }

    // The machine's rendezvous file as root writes it, naming the server at `address`.
    void WriteRendezvousFile(const std::string& address) const {
        const auto config = dir_.path() / "etc/VorlYn-Remote/rendezvous.conf";
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << "# the rendezvous server of the test\nhost=" << address << "\n";
        for (auto folder = config; folder != dir_.path(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), folder == config ? 0644 : 0755);
        }
    }

private:
    TempDir dir_;
};

inline std::optional<std::string> AppUserUnavailable() {
    if (::geteuid() != 0) return "needs root to run the application as another user and to own machine files";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv (util-linux) is not installed";
    return std::nullopt;
}

}  // namespace vorlyn::test
