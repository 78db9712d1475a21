#pragma once

// What the kernel says about another process: the credentials at the far end of a Unix socket, and a
// process pinned by a pidfd whose /proc files are read through a folder opened after the pin.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace vorlyn::platform {

// Bounds of the /proc files read here; a bigger file is refused (EFBIG).
inline constexpr std::size_t kMaxProcStatBytes = 4096;
inline constexpr std::size_t kMaxProcStatusBytes = 64 * 1024;
inline constexpr std::size_t kMaxProcEnvironBytes = 1024 * 1024;
inline constexpr std::size_t kMaxProcCmdlineBytes = 256 * 1024;
inline constexpr std::size_t kMaxProcCgroupBytes = 16 * 1024;
inline constexpr std::size_t kMaxProcFds = 64 * 1024;

struct SocketPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;  // effective uid when the peer connected (or listened)
    gid_t gid = 0;
};

// SO_PEERCRED of a connected Unix socket; the errno of a failed call.
std::expected<SocketPeerCredentials, int> SocketPeer(int socket);

// A process's start in clock ticks since boot: field 22 of a /proc/PID/stat line, counted after the
// last ')' because the command name in parentheses may itself hold ')' and spaces.
std::optional<std::uint64_t> StartTicksFromStat(std::string_view stat);

// Real, effective, saved and file-system uid from the "Uid:" line of /proc/PID/status.
std::optional<std::array<uid_t, 4>> UserIdsFromStatus(std::string_view status);

// Whether a NUL-separated environment block sets LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH (any value,
// empty included).
bool SetsLoaderVariables(std::string_view environment);

// A pidfd of `pid` (close-on-exec), or -1 inside with errno set.
UniqueFd OpenPidfd(pid_t pid);
// Whether the process a pidfd holds still runs: false once it has ended (a zombie counts as ended) or the
// pidfd cannot be polled. Needs no permission to signal the process.
bool PidfdProcessRunning(int pidfd);

// One process, held by a pidfd from Open on. Its pid cannot be given to another process while it runs,
// so reads followed by a true StillRunning() describe the pinned process, not a successor of its pid.
class PinnedProcess {
public:
    // The errno of pidfd_open or of opening /proc/PID (ESRCH once the pid is gone).
    static std::expected<PinnedProcess, int> Open(pid_t pid);

    // The start on the boot clock (CLOCK_BOOTTIME), to the kernel's clock tick.
    std::expected<std::chrono::nanoseconds, int> StartTime() const;
    // The target of /proc/PID/exe as the kernel names it (" (deleted)" appended when unlinked). EACCES
    // when the caller may not look into the process (another uid, or not dumpable, without privilege).
    std::expected<std::string, int> Executable() const;
    std::expected<std::array<uid_t, 4>, int> UserIds() const;
    // Whether its environment sets a loader variable; EACCES as for Executable, EFBIG above
    // kMaxProcEnvironBytes. The block may hold secrets: it is wiped after the look.
    std::expected<bool, int> SetsLoaderVariables() const;
    // Its arguments as /proc/PID/cmdline holds them (each ending in a NUL); EFBIG above kMaxProcCmdlineBytes.
    std::expected<std::string, int> Arguments() const;
    // Its /proc/PID/cgroup lines; EFBIG above kMaxProcCgroupBytes.
    std::expected<std::string, int> ControlGroups() const;
    // Whether one of its open descriptors is the file `device`/`inode`; looks at no more than kMaxProcFds.
    std::expected<bool, int> HasOpen(dev_t device, ino_t inode) const;
    // Sends `signal` through the pidfd, so it never reaches a successor of the pid; the errno on failure.
    std::expected<void, int> Signal(int signal) const;
    // PidfdProcessRunning of its pidfd, so an unprivileged caller can ask about root's processes too.
    bool StillRunning() const { return PidfdProcessRunning(pidfd_.get()); }

private:
    PinnedProcess(UniqueFd pidfd, UniqueFd folder) : pidfd_(std::move(pidfd)), folder_(std::move(folder)) {}

    std::expected<std::string, int> ReadFile(const char* name, std::size_t maxBytes) const;

    UniqueFd pidfd_;
    UniqueFd folder_;  // /proc/PID, opened after the pidfd
};

}  // namespace vorlyn::platform
