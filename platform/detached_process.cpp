#include "platform/detached_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vorlyn::platform {

namespace {

// The descriptor through which the grandchild reports a failed exec; it closes on a successful one.
constexpr int kReportFd = 3;

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void RunGrandchild(const char* path, char* const* argv, int report) {
    int error = 0;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::dup2(report, kReportFd) < 0 || ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) < 0) {
        error = errno;
    } else {
        ::closefrom(kReportFd + 1);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        ::execv(path, argv);
        error = errno;
        report = kReportFd;
    }
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::expected<void, int> SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
    if (path.empty() || argv.empty()) return std::unexpected(EINVAL);
    // Everything the children need is made before the fork.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(errno);
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::unexpected(error);
    }
    if (middle == 0) {
        // The middle process leaves the session and ends at once; its child is adopted by init.
        if (::setsid() < 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
            ::_exit(127);
        }
        const pid_t grandchild = ::fork();
        if (grandchild == 0) RunGrandchild(path.c_str(), args.data(), pipeFds[1]);
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file: the program runs (the exec closed the report descriptor).
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipeFds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(error);
    if (got != 0) return std::unexpected(EIO);
    return {};
}

}  // namespace vorlyn::platform
