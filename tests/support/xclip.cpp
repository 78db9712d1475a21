#include "tests/support/xclip.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

namespace vorlyn::test {

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool exitedCleanly = false;
    std::string output;
};

// Runs xclip with `arguments` at `display`, feeding `input` on standard input and collecting standard output until
// it closes (only when `collect`; otherwise it goes to /dev/null, so that the copy's serving child holds no pipe of
// ours). Killed when it outlasts `limit`.
Run RunXclip(const std::string& display, const std::vector<std::string>& arguments, std::string_view input,
             bool collect, std::chrono::milliseconds limit) {
    Run run;
    const std::optional<std::string> binary = XclipBinary();
    if (!binary) return run;
    std::vector<std::string> argv{*binary, "-display", display};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(collect ? out[1] : devNull, STDOUT_FILENO);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    std::thread writer([fd = in[1], input] {
        ::signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t wrote = ::write(fd, input.data() + at, input.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
    });
    const auto deadline = Clock::now() + limit;
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{.fd = out[0], .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 100))) < 0) break;
        if (readable.revents == 0) continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    while (!timedOut) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 || Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    writer.join();
    run.exitedCleanly = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace

std::optional<std::string> XclipBinary() { return FindOnPath("xclip"); }

bool XclipCopy(const std::string& display, std::string_view target, std::string_view bytes) {
    return RunXclip(display, {"-selection", "clipboard", "-t", std::string(target), "-i"}, bytes, false, kXclipLimit)
        .exitedCleanly;
}

std::optional<std::string> XclipPaste(const std::string& display, std::string_view target,
                                      std::chrono::milliseconds limit) {
    Run run = RunXclip(display, {"-selection", "clipboard", "-t", std::string(target), "-o"}, {}, true, limit);
    if (!run.exitedCleanly) return std::nullopt;
    return std::move(run.output);
}

}  // namespace vorlyn::test
