/*
 * Runs systemctl once for the console user and blocks the calling thread until that child has been
 * reaped. The child gets a fixed environment and reset signal handling, its run time is limited
 * through a pidfd, and every path after a successful spawn ends in waitpid.
 */
#include "service/user_worker.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process_inspection.h"
#include "platform/unique_fd.h"
#include "service/console.h"

namespace vorlyn::service {
namespace {

constexpr int kWaitMilliseconds = 10'000;

}  // namespace

void StartUserWorker() {
    const uid_t uid = ConsoleUserUid();
    if (uid == 0) return;

    // For uid 1000 this gives "--machine=1000@", which with --user addresses that user's own
    // service manager instead of root's.
    std::string machine = "--machine=" + std::to_string(uid) + "@";
    char systemctl[] = "/usr/bin/systemctl";
    char user[] = "--user";
    char start[] = "start";
    char unit[] = "com.vorlyn.remote.host.service";
    char* argv[] = {systemctl, user, machine.data(), start, unit, nullptr};
    // Nothing of the service's environment: only a fixed search path.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    // The service blocks its stop signals and ignores SIGPIPE; systemctl starts with neither.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return;
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, systemctl, nullptr, &attributes, argv, envp);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return;
    // waitpid has no time limit, but a pidfd becomes readable when the process ends, so poll can
    // wait with one.
    const platform::UniqueFd process = platform::OpenPidfd(pid);
    if (process.get() >= 0) {
        pollfd ended{.fd = process.get(), .events = POLLIN, .revents = 0};
        int ready = 0;
        do {
            ready = ::poll(&ended, 1, kWaitMilliseconds);
        } while (ready < 0 && errno == EINTR);
        // The child is not reaped yet, so its pid cannot have passed to another process. Killing
        // it lets the waitpid below return.
        if (ready <= 0) ::kill(pid, SIGKILL);
    } else {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Collects the child so that no zombie remains; a signal only restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vorlyn::service
