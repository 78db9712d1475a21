/*
 * Inspects and signals another process through descriptors instead of its number.
 * PinnedProcess::Open takes a pidfd and a descriptor of the process's /proc folder; later reads go
 * through the folder and signals through the pidfd, so reuse of the number afterwards cannot
 * redirect them. ReadFile fetches a /proc file under a byte bound, and the free functions above
 * the class methods parse the text without needing a process. Failures come back as errno values,
 * with EINVAL for text that does not parse.
 */
#include "platform/process_inspection.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

#include "platform/crypto/secure_memory.h"

namespace vorlyn::platform {
namespace {

// Fields of /proc/<pid>/stat count from 1: the pid is 1, the name 2 and the state 3.
constexpr std::size_t kStartTimeField = 22;
constexpr std::size_t kFirstFieldAfterName = 3;  // the state, right after "(name)"

// A whole token of decimal digits.
template <typename Number>
std::optional<Number> Decimal(std::string_view token) {
    if (token.empty()) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Rejects trailing characters and values too large for the type. A minus sign also fails for
    // the unsigned types used here.
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.)
UniqueFd OpenPidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u))); }

// A pidfd turns readable when its process exits, so a poll with zero timeout that reports nothing
// means it still runs. The descriptor must be open: poll ignores a negative one and would also
// report nothing.
bool PidfdProcessRunning(int pidfd) {
    pollfd watch{pidfd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watch, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        return ready == 0;
    }
}

// The kernel records these credentials when the connection is made, so the peer may have changed
// its ids or exited since.
std::expected<SocketPeerCredentials, int> SocketPeer(int socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::unexpected(errno);
    if (size != sizeof(credentials)) return std::unexpected(EINVAL);
    return SocketPeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<std::uint64_t> StartTicksFromStat(std::string_view stat) {
    // The name may itself contain spaces and ")", as in "7 (a) b) S 1". No later field contains
    // one, so the last ")" ends the name.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Each pass starts with `rest` at the blank before a field. The first reads field 3, so the
    // start time is reached on pass 22 - 3 + 1 = 20.
    for (std::size_t field = kFirstFieldAfterName;; ++field) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = rest.find_first_of(" \n");
        const std::string_view token = rest.substr(0, end);
        if (token.empty()) return std::nullopt;
        if (field == kStartTimeField) return Decimal<std::uint64_t>(token);
        // The line ended before the start time.
        if (end == std::string_view::npos || rest[end] == '\n') return std::nullopt;
        rest.remove_prefix(end);
    }
}

// Returns the real, effective, saved and file-system ids in that order, from a line such as
// "Uid:", then 1000 four times, separated by tabs.
std::optional<std::array<uid_t, 4>> UserIdsFromStatus(std::string_view status) {
    constexpr std::string_view kKey = "Uid:";
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t end = status.find('\n', start);
        std::string_view line = status.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? status.size() : end + 1;
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        std::array<uid_t, 4> ids{};
        for (uid_t& id : ids) {
            if (line.empty() || !IsBlank(line.front())) return std::nullopt;
            while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
            std::size_t digits = 0;
            while (digits < line.size() && !IsBlank(line[digits])) ++digits;
            const auto value = Decimal<uid_t>(line.substr(0, digits));
            if (!value) return std::nullopt;
            id = *value;
            line.remove_prefix(digits);
        }
        // Exactly four ids must fill the line; even a trailing blank makes it malformed.
        return line.empty() ? std::optional(ids) : std::nullopt;
    }
    return std::nullopt;
}

// Entries are separated by NUL bytes. Matching from the start of an entry through the "=" keeps
// "MY_LD_PRELOAD=x" from counting, while a variable set to nothing still counts.
bool SetsLoaderVariables(std::string_view environment) {
    while (!environment.empty()) {
        const std::size_t end = environment.find('\0');
        const std::string_view entry = environment.substr(0, end);
        if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("LD_AUDIT=") ||
            entry.starts_with("LD_LIBRARY_PATH=")) {
            return true;
        }
        if (end == std::string_view::npos) break;
        environment.remove_prefix(end + 1);
    }
    return false;
}

std::expected<PinnedProcess, int> PinnedProcess::Open(pid_t pid) {
    if (pid <= 0) return std::unexpected(EINVAL);
    UniqueFd pidfd = OpenPidfd(pid);
    if (pidfd.get() < 0) return std::unexpected(errno);
    const std::string folder = "/proc/" + std::to_string(pid);
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing /proc folder means the process is gone, so it is reported with the same code that
    // pidfd_open gives for that.
    if (folderFd.get() < 0) return std::unexpected(errno == ENOENT ? ESRCH : errno);
    return PinnedProcess(std::move(pidfd), std::move(folderFd));
}

std::expected<std::string, int> PinnedProcess::ReadFile(const char* name, std::size_t maxBytes) const {
    UniqueFd file(::openat(folder_.get(), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) return std::unexpected(errno);
    // /proc files report no size: read until the end, one byte past the bound at most.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t got = 0;
    // One read may return only part of the file, so the loop runs until end of file or a full
    // buffer.
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because the wipe may change errno.
            const int error = errno;
            SecureWipe(bytes.data(), bytes.size());
            return std::unexpected(error);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The extra byte tells a full file from an oversized one: with a bound of 4096, a file of 4096
    // bytes ends at got = 4096, while a longer one reaches 4097 and is refused instead of cut.
    if (got > maxBytes) {
        SecureWipe(bytes.data(), bytes.size());
        return std::unexpected(EFBIG);
    }
    bytes.resize(got);
    return bytes;
}

// The time is counted from boot, not from the epoch.
std::expected<std::chrono::nanoseconds, int> PinnedProcess::StartTime() const {
    const auto stat = ReadFile("stat", kMaxProcStatBytes);
    if (!stat) return std::unexpected(stat.error());
    const auto ticks = StartTicksFromStat(*stat);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0) return std::unexpected(EINVAL);
    // Multiplying before dividing keeps fractions of a second: 12345 ticks at 100 per second are
    // 123,450,000,000 ns. The product can pass 64 bits long before the quotient does, hence the
    // wider type.
    const unsigned __int128 nanoseconds = static_cast<unsigned __int128>(*ticks) * 1'000'000'000u /
                                          static_cast<unsigned long>(perSecond);
    if (nanoseconds > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(EOVERFLOW);
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

// For a program file that has been deleted, the kernel appends " (deleted)" to the path.
std::expected<std::string, int> PinnedProcess::Executable() const {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder_.get(), "exe", target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    // readlinkat cuts a long target without an error, so a completely filled buffer is treated as
    // truncated.
    if (static_cast<std::size_t>(length) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::expected<std::array<uid_t, 4>, int> PinnedProcess::UserIds() const {
    const auto status = ReadFile("status", kMaxProcStatusBytes);
    if (!status) return std::unexpected(status.error());
    if (const auto ids = UserIdsFromStatus(*status)) return *ids;
    return std::unexpected(EINVAL);
}

// The arguments come back raw, separated by NUL bytes; a zombie yields an empty string.
std::expected<std::string, int> PinnedProcess::Arguments() const {
    return ReadFile("cmdline", kMaxProcCmdlineBytes);
}

std::expected<std::string, int> PinnedProcess::ControlGroups() const {
    return ReadFile("cgroup", kMaxProcCgroupBytes);
}

std::expected<bool, int> PinnedProcess::HasOpen(dev_t device, ino_t inode) const {
    const int fds = ::openat(folder_.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return std::unexpected(errno);
    // On success the listing owns `fds` and closedir closes it; only the failure branch closes it
    // by hand.
    DIR* listing = ::fdopendir(fds);
    if (listing == nullptr) {
        const int error = errno;
        ::close(fds);
        return std::unexpected(error);
    }
    bool found = false;
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        // Bounds the work for a process with very many descriptors. A false result then covers
        // only the entries looked at.
        if (++seen > kMaxProcFds) break;
        struct stat info {};
        // Flag 0 follows the link to the open file itself, so the match does not depend on its
        // path. A descriptor closed since it was listed fails here and is passed over.
        if (::fstatat(fds, entry->d_name, &info, 0) == 0 && info.st_dev == device && info.st_ino == inode) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

std::expected<void, int> PinnedProcess::Signal(int signal) const {
    // Signal 0 delivers nothing and only tests whether the process could be signalled.
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0u) != 0) return std::unexpected(errno);
    return {};
}

std::expected<bool, int> PinnedProcess::SetsLoaderVariables() const {
    auto environment = ReadFile("environ", kMaxProcEnvironBytes);
    if (!environment) return std::unexpected(environment.error());
    // The qualifier is needed because the member function of the same name hides the free one.
    const bool sets = platform::SetsLoaderVariables(*environment);
    // An environment can hold passwords or tokens, so its bytes are wiped before the string is
    // freed.
    SecureWipe(environment->data(), environment->size());
    return sets;
}

}  // namespace vorlyn::platform
