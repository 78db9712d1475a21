#pragma once

// The service installed in a private machine root as a package installs it, running on the fake system bus:
// one per test suite, shared by the service's own tests and the application's end-to-end tests.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/service/service_process.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_system_bus.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

// A machine root as the package leaves it: root's 0755 folders holding the service and the application
// (hard links to the given executables where the file system allows, copies otherwise), the service's unit
// file, the run folder and a working folder for the service.
class MachineInstall {
public:
    MachineInstall(const std::filesystem::path& service, const std::filesystem::path& application);

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path Folder() const { return root() / "opt" / "Vorlyn-Remote"; }
    std::filesystem::path Service() const { return Folder() / "VorlYnRemoteService"; }
    std::filesystem::path Application() const { return Folder() / "Vorlyn-Remote"; }
    std::filesystem::path Socket() const { return ControlSocketPath(root()); }
    std::filesystem::path ManagedFolder() const { return root() / "var/lib/VorlYn-Remote/Managed"; }
    std::filesystem::path StateFile() const { return ManagedFolder() / "state.json"; }
    std::filesystem::path WorkingFolder() const { return root() / "work"; }

private:
    TempDir dir_;
};

// A finished process: its exit code, what it printed and the pid it had.
struct Outcome {
    std::optional<int> code;
    std::string output;
    pid_t pid = -1;
};

ChildOptions AsUser(std::optional<uid_t> user, std::optional<std::string> input = std::nullopt);

// Runs `argv` to its end within kServiceBound (killed after it).
Outcome RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildOptions& options);

// The installed service with the fake system bus, started by root.
class InstalledService {
public:
    // `busOptions` go to the fake bus (who is at the console). None, with `whyNot` saying why, when this
    // process is not root or the bus cannot start; a service that does not listen fails the running test.
    static std::unique_ptr<InstalledService> Start(const std::string& service, const std::string& application,
                                                   const std::string& fakeBus,
                                                   const std::vector<std::string>& busOptions, std::string& whyNot);
    // Stops the service and expects it to end with 0.
    ~InstalledService();
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    const MachineInstall& install() const { return *install_; }
    const FakeSystemBus& bus() const { return *bus_; }
    ChildProcess& process() { return *service_; }
    bool Running() { return service_ && !service_->WaitForExit(std::chrono::milliseconds(0)); }
    // Starts the service again on the same machine root and bus once a test has ended its process.
    void Restart();

    // The machine root, the bus, a PATH and the sanitizer options.
    std::vector<std::string> Environment() const;

    // `--machine ARGUMENTS` of the installed service, as root unless `user` says otherwise.
    Outcome Machine(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt,
                    std::optional<uid_t> user = std::nullopt) const;

    // `configure --stdin` with `settings` as root; a failure of the running test unless it is answered.
    void Configure(std::string_view settings) const;

    // The body of a status reply to root, or "no reply".
    std::string StatusBody() const;

private:
    InstalledService() = default;

    std::unique_ptr<FakeSystemBus> bus_;
    std::unique_ptr<MachineInstall> install_;
    std::unique_ptr<ChildProcess> service_;
};

}  // namespace vorlyn::test
