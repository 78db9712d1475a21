/*
 * Builds a private machine root, starts a fake system bus and runs the service between the two, so
 * that tests can drive an installed service without touching the real system. Start creates the
 * parts in the order they depend on each other and the destructor takes them down in reverse.
 * Commands to the service run as separate child processes in the same environment, while the
 * status is asked for directly over the control socket.
 */
#include "tests/service/installed_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "managed/control/reply_codes.h"

namespace vorlyn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The sanitizer builds are large: a hard link where it can be made, else a copy.
void Place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A link fails across file systems, for example. Where it succeeds both names share one inode,
    // so the mode set below applies to the source file as well.
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to);
    ::chmod(to.c_str(), 0755);
}

}  // namespace

MachineInstall::MachineInstall(const fs::path& service, const fs::path& application) {
    const fs::path units = root() / "lib/systemd/system";
    fs::create_directories(Folder());
    fs::create_directories(units);
    fs::create_directory(root() / "run");
    fs::create_directory(WorkingFolder());
    // The modes of new folders depend on the umask, so each level is set to 0755 explicitly,
    // parents included.
    for (const fs::path& folder : {root(), root() / "opt", Folder(), root() / "lib", root() / "lib/systemd", units,
                                   root() / "run", WorkingFolder()}) {
        ::chmod(folder.c_str(), 0755);
    }
    const fs::path unit = units / "com.vorlyn.remote.service.service";
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(unit) << "[Service]\n";
    ::chmod(unit.c_str(), 0644);
    Place(service, Service());
    Place(application, Application());
}

ChildOptions AsUser(std::optional<uid_t> user, std::optional<std::string> input) {
    ChildOptions options;
    options.user = user;
    options.input = std::move(input);
    return options;
}

Outcome RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildOptions& options) {
    ChildProcess child(argv, environment, options);
    if (!child.Started()) return {std::nullopt, "could not start " + argv.front()};
    std::optional<int> code = child.WaitForExit(kServiceBound);
    // Out of time: the child is ended without further grace, and the code is whatever Terminate
    // reports, possibly none.
    if (!code) code = child.Terminate(0ms);
    return {code, child.FinalOutput(), child.Pid()};
}

std::unique_ptr<InstalledService> InstalledService::Start(const std::string& service, const std::string& application,
                                                          const std::string& fakeBus,
                                                          const std::vector<std::string>& busOptions,
                                                          std::string& whyNot) {
    if (::geteuid() != 0) {
        whyNot = "the service runs as root only";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used.
    std::unique_ptr<InstalledService> installed(new InstalledService());
    installed->bus_ = FakeSystemBus::Start(fakeBus, busOptions, whyNot);
    if (!installed->bus_) return nullptr;
    installed->install_ = std::make_unique<MachineInstall>(service, application);
    ChildOptions options;
    options.workingDirectory = installed->install_->WorkingFolder();
    // Environment() reads both the root and the bus address, so both must exist by now.
    installed->service_ = StartService(installed->install_->Service(), installed->Environment(),
                                       installed->install_->Socket(), nullptr, options);
    return installed;
}

void InstalledService::Restart() {
    // The caller must have ended the process already; if it still runs, the old one is kept and
    // the test fails.
    ASSERT_TRUE(service_->WaitForExit(kServiceBound)) << "the service still runs";
    ChildOptions options;
    options.workingDirectory = install_->WorkingFolder();
    service_ = StartService(install_->Service(), Environment(), install_->Socket(), nullptr, options);
}

InstalledService::~InstalledService() {
    // Empty when Start gave up because the bus did not start.
    if (service_) {
        EXPECT_EQ(service_->Terminate(kServiceBound), 0) << service_->FinalOutput();
    }
    // The service goes first, while its folders and bus still exist.
    service_.reset();
    install_.reset();
    bus_.reset();
}

std::vector<std::string> InstalledService::Environment() const {
    return ServiceEnvironment(install_->root(), bus_->address());
}

Outcome InstalledService::Machine(std::vector<std::string> arguments, std::optional<std::string> input,
                                  std::optional<uid_t> user) const {
    // {"enrol", "--stdin"} becomes the service's path, "--machine", "enrol", "--stdin".
    arguments.insert(arguments.begin(), {install_->Service().string(), "--machine"});
    return RunToEnd(arguments, Environment(), AsUser(user, std::move(input)));
}

void InstalledService::Configure(std::string_view settings) const {
    const Outcome outcome = Machine({"configure", "--stdin"}, std::string(settings));
    // A successful configure is expected to answer kReplyConfiguration; any other code, or none,
    // is fatal.
    ASSERT_EQ(outcome.code, machine::kReplyConfiguration) << outcome.output;
}

std::string InstalledService::StatusBody() const {
    const std::optional<machine::Reply> status = RootStatus(install_->Socket());
    // The placeholder contains none of the members tests search for, so their checks fail with a
    // readable text.
    return status ? status->body : "no reply";
}

}  // namespace vorlyn::test
