#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace vorlyn::test {

using namespace std::chrono_literals;

namespace {

constexpr int kNumbersSearched = 100;

bool ProcessRuns(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// True when a running server may hold the number: its lock names a live process, or there is a socket without a
// lock. A server killed outright leaves its lock and socket behind, and a new server takes both over.
bool NumberTaken(const std::string& socket, const std::string& lock) {
    long owner = 0;
    if (std::ifstream(lock) >> owner) return owner <= 0 || ProcessRuns(owner);
    return std::filesystem::exists(lock) || std::filesystem::exists(socket);
}

}  // namespace

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<Xvfb> Xvfb::Start(const std::string& binary, const std::vector<std::string>& arguments,
                                int firstNumber) {
    for (int number = firstNumber; number < firstNumber + kNumbersSearched; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (NumberTaken(socket, lock)) continue;
        Xvfb server(binary, number, arguments);
        if (server.WaitForServer(socket, lock)) return server;
    }
    return std::nullopt;
}

Xvfb::Xvfb(Xvfb&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)), started_(other.started_) {}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

Xvfb::Xvfb(const std::string& binary, int number, const std::vector<std::string>& arguments)
    : name_(":" + std::to_string(number)), started_(std::filesystem::file_time_type::clock::now() - 1s) {
    std::vector<std::string> all{binary, name_, "-nolisten", "tcp"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

// True once the server holds the number's lock and listens. False (with our server reaped) when it
// died first or another server owns the number, e.g. one started at the same moment.
bool Xvfb::WaitForServer(const std::string& socket, const std::string& lock) {
    if (pid_ <= 0) return false;
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        long owner = 0;
        if (std::ifstream(lock) >> owner) {
            std::error_code error;
            if (owner == pid_ && std::filesystem::last_write_time(socket, error) >= started_ && !error) return true;
            // A lock left by a dead server is ours to take over; one held by a running server is not.
            if (owner != pid_ && ProcessRuns(owner)) return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace vorlyn::test
