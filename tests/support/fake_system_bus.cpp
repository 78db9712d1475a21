/*
 * Runs a given fake bus program as a child process and points DBUS_SYSTEM_BUS_ADDRESS at it while
 * the object lives. Start passes the program a folder as its first argument and takes the first
 * line it prints as the bus address. After that the two sides work through files in the folder:
 * the calls are read back from one and the polkit answer is written to another. The destructor
 * drops the environment override before it stops and reaps the child.
 */
#include "tests/support/fake_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/xvfb.h"

namespace vorlyn::test {

namespace {

// The first line `fd` delivers within `limit`; none at end of stream or after the limit.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        using std::chrono::milliseconds;
        // Recomputed every round, so signals and partial lines do not stretch the limit. A rest
        // below 1 ms truncates to 0 and counts as expired, and a negative value never reaches
        // poll, where it would mean waiting forever.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
        if (const std::size_t end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    }
}

}  // namespace

std::unique_ptr<FakeSystemBus> FakeSystemBus::Start(const std::string& executable,
                                                    const std::vector<std::string>& options, std::string& whyNot) {
    if (!FindOnPath("dbus-daemon")) {
        whyNot = "no dbus-daemon on PATH";
        return nullptr;
    }
    // From here on an early return destroys `bus`, which also stops and reaps a child that was
    // already forked.
    std::unique_ptr<FakeSystemBus> bus(new FakeSystemBus());
    std::vector<std::string> arguments{executable, bus->dir_.path().string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Built before the fork, so the child only has to redirect and exec. The pointers lead into
    // `arguments`, which must not change any more.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    // Both ends close on exec, but the copy dup2 makes as standard output stays open. If exec
    // fails, the child's exit closes the last write end and ReadLine returns at once instead of
    // after 15 seconds.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        whyNot = "no pipe for the fake system bus";
        return nullptr;
    }
    bus->pid_ = ::fork();
    if (bus->pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const std::optional<std::string> address =
        bus->pid_ > 0 ? ReadLine(out[0], std::chrono::seconds(15)) : std::nullopt;
    ::close(out[0]);
    if (!address || !address->starts_with("unix:path=")) {
        whyNot = "the fake system bus did not start (" + executable + ")";
        return nullptr;
    }
    bus->address_ = *address;
    bus->bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus->address_);
    return bus;
}

FakeSystemBus::~FakeSystemBus() {
    bus_.reset();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
}

std::vector<std::string> FakeSystemBus::LogLines() const {
    std::ifstream in(folder() / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool FakeSystemBus::WaitForLogLine(std::string_view text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Rereads the whole log each round, and looks at least once even when `limit` is zero.
    do {
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void FakeSystemBus::SetPolkitAnswer(std::string_view answer) const {
    // Replaced in one step, so the fake never reads half a word.
    const std::filesystem::path file = folder() / "polkit-answer";
    const std::filesystem::path next = folder() / "polkit-answer.next";
    // The temporary stream is closed at the end of this statement, so the full word is in the file
    // before the rename.
    std::ofstream(next) << answer << '\n';
    std::filesystem::rename(next, file);
}

}  // namespace vorlyn::test
