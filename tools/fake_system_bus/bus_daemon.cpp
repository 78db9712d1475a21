/*
 * Runs dbus-daemon as a child process from a configuration that is written into the folder first.
 * The parent gets the pid right after the fork, before the daemon listens, so a caller has to
 * retry its connection until the socket answers. The same pid later goes to the stop function,
 * which ends the child and collects its exit status.
 */
#include "tools/fake_system_bus/bus_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tools/fake_system_bus/fake_state.h"

namespace vorlyn::fakebus {

namespace {

// Every user may connect, own names and send: the clients under test may run as any uid.
bool WriteConfig(const std::filesystem::path& config, const std::filesystem::path& socket) {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << socket.string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    // Flushing here brings a failed open or a full disk into the result; otherwise a buffered
    // write could fail unnoticed in the destructor.
    return static_cast<bool>(out.flush());
}

}  // namespace

pid_t StartBusDaemon(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    if (!WriteConfig(config, folder / kSocketName)) return -1;
    const std::string configArgument = "--config-file=" + config.string();
    const std::string logPath = (folder / "dbus-daemon.log").string();
    const pid_t pid = ::fork();
    // Taken by the parent and also after a failed fork, which yields -1; only the child continues
    // below.
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
    }
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", configArgument.c_str(), nullptr);
    ::_exit(127);
}

void StopBusDaemon(pid_t pid) {
    // For kill, 0 means the whole process group and -1 every process it may signal, so neither may
    // get through.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Retries only when a signal interrupted the wait; any other error ends it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace vorlyn::fakebus
