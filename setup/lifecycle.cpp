#include "setup/lifecycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/logger.h"
#include "platform/paths.h"

namespace vorlyn::lifecycle {

namespace {

std::atomic<bool> g_terminating{false};

}  // namespace

bool BecomePrimaryAt(const std::filesystem::path& lockFile, std::uint32_t buildNumber) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        common::Logger::GetCoreLogger()->warn("[LIFECYCLE] Instance lock {} unavailable (errno {}); going on.",
                                              lockFile.string(), errno);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        common::Logger::GetCoreLogger()->info("[LIFECYCLE] Another copy runs already; build {} ends.", buildNumber);
        return false;
    }
    // The descriptor stays open, and the lock held, for the rest of the process.
    return true;
}

bool BecomePrimary(std::uint32_t buildNumber) {
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder || !platform::EnsureFolder(*folder, 0700)) return true;
    return BecomePrimaryAt(*folder / "app-instance.lock", buildNumber);
}

void WatchForOlderCopies() {}

void BeginTermination(std::function<int()> exitCode, std::chrono::milliseconds limit) {
    if (g_terminating.exchange(true)) return;
    std::thread([exitCode = std::move(exitCode), limit] {
        std::this_thread::sleep_for(limit);
        static constexpr char kLine[] = "[LIFECYCLE] Quit cleanup exceeded 8 seconds; exiting.\n";
        std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
        std::fflush(stderr);
        std::_Exit(exitCode ? exitCode() : 0);
    }).detach();
}

bool Terminating() { return g_terminating.load(); }

}  // namespace vorlyn::lifecycle
