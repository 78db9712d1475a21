/*
 * Starts a program with a fixed environment, collects its output through a pipe when asked to, and
 * waits for it to end. The order matters: spawn, close this process's write end, read to the end
 * of the output, then reap the child. A non-zero exit code is a result and not an error; errors
 * are kept for a bad call, a failed start and too much output.
 */
#include "installer/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace vorlyn::installer {

namespace {

// Starts the program; the child's descriptors are set up by the file actions alone.
int Spawn(pid_t& child, const std::string& path, const std::vector<std::string>& argv, int outputFd) {
    // The pointers refer to the strings in `argv`, which outlive the spawn; the list must end with
    // a null pointer.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char path_variable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char frontend[] = "DEBIAN_FRONTEND=noninteractive";
    char* environment[] = {path_variable, locale, frontend, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    // These calls return their error number and leave errno alone. The first failure skips the
    // remaining steps, while the two destroy calls below still run.
    int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Must come before the closefrom, which closes the pipe's original descriptor in the child.
    // The duplicate on standard output does not inherit close-on-exec.
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Ignored and blocked signals survive an exec, so both are reset for the child.
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, args.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

int Wait(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // A signal handled by this process only interrupts the wait; the child still has to be
        // reaped.
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<ProgramResult, common::Error> RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                                       std::size_t maxOutput) {
    if (path.empty() || path.front() != '/' || argv.empty()) {
        return common::Fail<ProgramResult>(common::ErrorCode::InvalidInput, "a program needs an absolute path");
    }
    int pipeFds[2] = {-1, -1};
    if (maxOutput > 0 && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return common::Fail<ProgramResult>(common::ErrorCode::NotReady, "no pipe", {},
                                           static_cast<std::uint32_t>(errno));
    }
    platform::UniqueFd reader(pipeFds[0]);
    platform::UniqueFd writer(pipeFds[1]);
    pid_t child = -1;
    // Without a pipe, the child's standard output becomes a duplicate of standard error.
    const int error = Spawn(child, path, argv, maxOutput > 0 ? writer.get() : STDERR_FILENO);
    if (error != 0) {
        return common::Fail<ProgramResult>(common::ErrorCode::NotReady, fmt::format("cannot start {}", path), {},
                                           static_cast<std::uint32_t>(error));
    }
    // While this process holds a write end the pipe never reports its end, and the read loop would
    // wait for ever.
    writer = platform::UniqueFd(-1);

    ProgramResult result;
    bool overflow = false;
    if (maxOutput > 0) {
        // Read to the end even past the limit, so that the program never blocks on a full pipe.
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::read(reader.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // With a limit of 64 and 60 bytes kept, a further 10 would make 70: the chunk is
            // dropped whole and `overflow` stays set, so nothing is appended after a gap.
            if (result.output.size() + static_cast<std::size_t>(got) > maxOutput) overflow = true;
            if (!overflow) result.output.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    // Runs before the overflow is reported, so that the child is reaped on that way out too.
    result.exitCode = Wait(child);
    if (overflow) {
        return common::Fail<ProgramResult>(common::ErrorCode::InvalidInput, fmt::format("{} said too much", path));
    }
    return result;
}

}  // namespace vorlyn::installer
