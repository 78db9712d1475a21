/*
 * Stops the per-user systemd unit kHostUnit, but only when a given process belongs to it.
 * StopLoginJobForProcess opens the process, reads its control groups, hands that text to
 * StartedByHostUnit and, on a match, runs systemctl through RunSystemctl, which waits a bounded
 * time for the child. A process that cannot be opened, or whose groups cannot be read, counts as
 * not started by the unit: the answer is then true and nothing is stopped.
 */
#include "setup/login_jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "foundation/logger.h"
#include "platform/process_inspection.h"

extern char** environ;

namespace vorlyn::installer {

namespace {

constexpr std::chrono::milliseconds kStopLimit{3000};

const std::shared_ptr<spdlog::logger>& Log() { return common::Logger::GetCoreLogger(); }

// Runs systemctl with its output on /dev/null; its exit code, or -1 when it could not start or had to be
// killed after kStopLimit.
int RunSystemctl(const char* const* argv) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno, so `spawned` is the
    // value to log.
    if (spawned != 0) {
        Log()->warn("[SETUP] systemctl could not be started (error {}).", spawned);
        return -1;
    }
    // The child is ours and unreaped, so its pid cannot be reused while we wait on its pidfd.
    const platform::UniqueFd pidfd = platform::OpenPidfd(child);
    bool ended = false;
    if (pidfd.get() >= 0) {
        pollfd watch{pidfd.get(), POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        // The time left is worked out anew on each pass, so a poll cut short by a signal does not
        // extend the limit.
        for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left, poll
            // waits 1 ms instead of returning at once and spinning until the deadline.
            const int ready = ::poll(&watch, 1, static_cast<int>(left.count()) + 1);
            if (ready > 0) {
                ended = true;
                break;
            }
            if (ready < 0 && errno != EINTR) break;
        }
    }
    if (!ended) {
        Log()->warn("[SETUP] systemctl did not finish in time; stopped.");
        ::kill(child, SIGKILL);
    }
    int status = 0;
    // Reaps the child whether it finished or was killed, so no zombie stays behind; a signal
    // during the wait only repeats the call.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool StartedByHostUnit(std::string_view cgroups) {
    while (!cgroups.empty()) {
        const std::size_t end = cgroups.find('\n');
        std::string_view line = cgroups.substr(0, end);
        cgroups.remove_prefix(end == std::string_view::npos ? cgroups.size() : end + 1);
        // In "0::/user.slice/com.vorlyn.remote.host.service" the match is at 2, and removing 3
        // characters leaves the path with its leading '/', which the loop below relies on.
        const std::size_t path = line.find(":/");
        if (path == std::string_view::npos) continue;
        line.remove_prefix(path + 1);
        while (!line.empty()) {
            line.remove_prefix(1);  // the '/'
            const std::size_t slash = line.find('/');
            // Whole components are compared, so a unit whose name merely contains kHostUnit does
            // not match.
            if (line.substr(0, slash) == kHostUnit) return true;
            line.remove_prefix(slash == std::string_view::npos ? line.size() : slash);
        }
    }
    return false;
}

bool StopLoginJobForProcess(pid_t pid) {
    const auto process = platform::PinnedProcess::Open(pid);
    if (!process) return true;
    const auto cgroups = process->ControlGroups();
    if (!cgroups || !StartedByHostUnit(*cgroups)) return true;
    const std::string unit(kHostUnit);
    const char* const argv[] = {"systemctl", "--user", "stop", unit.c_str(), nullptr};
    const int code = RunSystemctl(argv);
    if (code != 0) Log()->warn("[SETUP] Could not stop {} (result {}).", unit, code);
    return code == 0;
}

}  // namespace vorlyn::installer
