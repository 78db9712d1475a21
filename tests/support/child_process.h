#pragma once

// Child processes for the end-to-end test: started with an explicit environment (so secrets never
// travel on a command line), in a process group of their own, with their output collected, every
// wait bounded, and always killed and reaped by their owner.

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::test {

// How a child starts besides its arguments and environment.
struct ChildOptions {
    // The user (and group of the same number) it runs as, without supplementary groups; the caller's
    // when unset (changing it needs root).
    std::optional<uid_t> user;
    // What it reads on standard input, which then ends (at most PIPE_BUF bytes, so that it is written
    // before the child starts); /dev/null when unset.
    std::optional<std::string> input;
    // Its working folder; the caller's when empty.
    std::filesystem::path workingDirectory;
};

class ChildProcess {
public:
    // Starts argv[0] (a full path) with exactly `environment` ("NAME=value" entries).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildOptions& options = {}) {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);

        int inputFds[2] = {-1, -1};
        if (options.input) {
            if (options.input->size() > PIPE_BUF || ::pipe2(inputFds, O_CLOEXEC) != 0) return;
            const bool written = ::write(inputFds[1], options.input->data(), options.input->size()) ==
                                 static_cast<ssize_t>(options.input->size());
            ::close(inputFds[1]);
            if (!written) {
                ::close(inputFds[0]);
                return;
            }
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            if (inputFds[0] >= 0) ::close(inputFds[0]);
            return;
        }
        const char* folder = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::setpgid(0, 0);
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::dup2(pipeFds[1], STDERR_FILENO);
            const int input = inputFds[0] >= 0 ? inputFds[0] : ::open("/dev/null", O_RDONLY);
            if (input >= 0) ::dup2(input, STDIN_FILENO);
            if (folder != nullptr && ::chdir(folder) != 0) ::_exit(126);
            if (options.user) {
                const uid_t id = *options.user;
                if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
                    ::_exit(126);
                }
            }
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        if (inputFds[0] >= 0) ::close(inputFds[0]);
        ::close(pipeFds[1]);
        if (pid_ < 0) {
            ::close(pipeFds[0]);
            return;
        }
        ::setpgid(pid_, pid_);  // also from here, so a signal right away reaches the whole group
        reader_ = std::thread([this, fd = pipeFds[0]] { ReadOutput(fd); });
    }

    ~ChildProcess() {
        if (pid_ > 0 && !exitCode_) Terminate();
        if (reader_.joinable()) reader_.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Standard output and error so far.
    std::string Output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

    // Everything the child wrote, once it has ended (its pipe is then closed).
    std::string FinalOutput() {
        if (exitCode_ && reader_.joinable()) reader_.join();
        return Output();
    }

    // Waits until the output contains `text`; false after `limit`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The exit code once the child ended within `limit` (128 + signal when a signal ended it).
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && !Reap() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitCode_;
    }

    // SIGTERM to the child's group, up to `grace` to end, then SIGKILL; reaped in any case.
    std::optional<int> Terminate(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        if (pid_ <= 0 || Reap()) return exitCode_;
        ::kill(-pid_, SIGTERM);
        if (WaitForExit(grace)) return exitCode_;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) exitCode_ = Decode(status);
        return exitCode_;
    }

private:
    static int Decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    // True once the child has been reaped.
    bool Reap() {
        if (exitCode_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exitCode_ = Decode(status);
        return true;
    }

    // Ends when every writer of the pipe is gone, which the owner's kill guarantees.
    void ReadOutput(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                std::lock_guard lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// Runs a command to its end within `limit` (killed after it): the exit code and the output.
struct CommandResult {
    std::optional<int> exitCode;
    std::string output;
    bool Succeeded() const { return exitCode == 0; }
};

inline CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                std::chrono::milliseconds limit, const ChildOptions& options = {}) {
    ChildProcess child(argv, environment, options);
    if (!child.Started()) return {std::nullopt, "could not start " + argv.front()};
    std::optional<int> code = child.WaitForExit(limit);
    if (!code) code = child.Terminate(std::chrono::milliseconds(0));
    return {code, child.FinalOutput()};
}

}  // namespace vorlyn::test
