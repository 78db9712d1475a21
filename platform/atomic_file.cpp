/*
 * Replaces or creates files so that a reader sees either the old content or the complete new one,
 * and reads files up to a size limit. The writing functions all end in WriteFileAtomicallyVia,
 * which fills a temporary file, syncs and closes it, moves it to the target name and syncs the
 * folder. The temporary's name carries process and thread ids, which keeps concurrent writers
 * apart and lets TemporaryWriterOf recover the pid. Both reading functions only open the file and
 * leave the rest to ReadOpened, which wipes the buffers it gives up.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/crypto/secure_memory.h"
#include "platform/write_all.h"

namespace vorlyn::platform {

namespace {

// Keeps the temporary name within NAME_MAX whatever the target's name.
constexpr std::size_t kMaxNamePrefix = 200;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kInitialReadBuffer = 64 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the result: a failed close can mean lost data.
    bool Close() {
        // Forgotten before closing, so the destructor cannot close a number that has since been
        // given out again.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Keeps a name from leaving its folder. A NUL inside would cut the name short once it is passed on
// as a C string.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int CreateExclusive(int folder_fd, const std::string& name, mode_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder_fd, name.c_str(), flags, mode);
    // The name holds this process's and thread's ids, so an existing file is taken for a leftover
    // and removed. Creation is then tried once more, still exclusively.
    if (fd < 0 && errno == EEXIST && ::unlinkat(folder_fd, name.c_str(), 0) == 0) {
        fd = ::openat(folder_fd, name.c_str(), flags, mode);
    }
    return fd;
}

// Moves the temporary into place; without `replace_existing` an existing target wins.
AtomicWriteResult MoveIntoPlace(int staging_fd, const std::string& temp, int folder_fd, const std::string& name,
                                bool replace_existing) {
    if (replace_existing) {
        return ::renameat(staging_fd, temp.c_str(), folder_fd, name.c_str()) == 0 ? AtomicWriteResult::Written
                                                                                  : AtomicWriteResult::Failed;
    }
    // Test and rename are one step in the kernel, so a target that appears at the last moment is
    // not overwritten.
    if (::renameat2(staging_fd, temp.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
        return AtomicWriteResult::Written;
    }
    if (errno == EEXIST) return AtomicWriteResult::TargetExists;
    if (errno != EINVAL && errno != ENOSYS) return AtomicWriteResult::Failed;
    // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (::linkat(staging_fd, temp.c_str(), folder_fd, name.c_str(), 0) != 0) {
        return errno == EEXIST ? AtomicWriteResult::TargetExists : AtomicWriteResult::Failed;
    }
    ::unlinkat(staging_fd, temp.c_str(), 0);
    return AtomicWriteResult::Written;
}

// Digits only, no sign, fitting `value`.
template <typename T>
bool ParseDigits(std::string_view text, T& value) {
    // from_chars would accept a leading minus for a signed type, so the digits are checked first.
    // It still catches overflow, as with 99999999999 for a 32-bit pid_t.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Grows `buffer` to `size`; the old allocation is wiped before it is released.
void GrowWiping(std::vector<std::uint8_t>& buffer, std::size_t size) {
    // A plain resize would free the old block with its content still in it.
    std::vector<std::uint8_t> larger(size);
    std::copy(buffer.begin(), buffer.end(), larger.begin());
    SecureWipe(buffer.data(), buffer.size());
    buffer.swap(larger);
}

FileContents ReadOpened(int fd, std::size_t max_bytes) {
    FileContents result;
    struct stat info{};
    if (::fstat(fd, &info) != 0) return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = FileReadStatus::Refused;
        return result;
    }
    result.owner = info.st_uid;
    result.mode = info.st_mode;
    // One byte past the limit tells a file of exactly max_bytes from a longer one.
    const std::size_t limit = max_bytes + 1;
    const auto expected = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // The extra byte lets the end be noticed without growing: a 10-byte file gets a buffer of 11,
    // fills 10, and the next read returns 0.
    std::vector<std::uint8_t> buffer(std::min(limit, std::max<std::size_t>(expected + 1, 1)));
    std::size_t used = 0;
    while (used < limit) {
        // A file that reports size 0 but has content starts with 1 byte, then grows to 64 KiB, 128
        // KiB and so on, never past the limit.
        if (used == buffer.size()) GrowWiping(buffer, std::min(limit, std::max(buffer.size() * 2, kInitialReadBuffer)));
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SecureWipe(buffer.data(), buffer.size());
            return result;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes) {
        // Shrinking the vector keeps its allocation, so the extra byte would otherwise remain
        // there. The first max_bytes are still returned.
        SecureWipe(buffer.data() + max_bytes, used - max_bytes);
        used = max_bytes;
        result.status = FileReadStatus::TooLarge;
    } else {
        result.status = FileReadStatus::Ok;
    }
    buffer.resize(used);
    result.bytes = std::move(buffer);
    return result;
}

// ELOOP is what O_NOFOLLOW gives for a symbolic link. Errors not named here keep the default
// status.
FileContents ReadFailure(int error) {
    FileContents result;
    if (error == ENOENT) result.status = FileReadStatus::Missing;
    else if (error == ELOOP) result.status = FileReadStatus::Refused;
    return result;
}

}  // namespace

// For "auth.dat", process 1234 and thread 1240 this gives ".auth.dat.1234.1240.tmp".
std::string TemporaryNameFor(std::string_view name) {
    std::string temp = ".";
    temp.append(name.substr(0, kMaxNamePrefix));
    temp += '.';
    temp += std::to_string(::getpid());
    temp += '.';
    temp += std::to_string(::gettid());
    temp += ".tmp";
    return temp;
}

std::optional<pid_t> TemporaryWriterOf(std::string_view file_name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!file_name.starts_with('.') || !file_name.ends_with(kSuffix)) return std::nullopt;
    // Taken apart from the right, as the target's name may hold dots itself: "auth.dat.1234.1240"
    // yields 1240, then 1234, and leaves "auth.dat".
    std::string_view rest = file_name.substr(1, file_name.size() - 1 - kSuffix.size());
    const std::size_t tid_dot = rest.rfind('.');
    if (tid_dot == std::string_view::npos) return std::nullopt;
    pid_t tid = 0;
    if (!ParseDigits(rest.substr(tid_dot + 1), tid)) return std::nullopt;
    rest = rest.substr(0, tid_dot);
    const std::size_t pid_dot = rest.rfind('.');
    pid_t pid = 0;
    // A name of its own must stand before the pid.
    if (pid_dot == std::string_view::npos || pid_dot == 0 || !ParseDigits(rest.substr(pid_dot + 1), pid) ||
        pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

AtomicWriteResult WriteFileAtomicallyVia(int staging_fd, int folder_fd, std::string_view name,
                                         std::span<const std::uint8_t> data, mode_t mode, bool replace_existing) {
    if (staging_fd < 0 || folder_fd < 0 || !IsPlainName(name)) return AtomicWriteResult::Failed;
    const std::string target(name);
    const std::string temp = TemporaryNameFor(name);

    FileDescriptor file(CreateExclusive(staging_fd, temp, mode));
    if (file.get() < 0) return AtomicWriteResult::Failed;
    // Exactly `mode`, whatever the umask.
    const bool written = ::fchmod(file.get(), mode) == 0 && WriteAll(file.get(), data) && ::fsync(file.get()) == 0;
    // The content is synced before the move, so a crash should not leave the target name on a
    // half-written file. Close stands first in the test so that it runs even after a failed write.
    if (!file.Close() || !written) {
        ::unlinkat(staging_fd, temp.c_str(), 0);
        return AtomicWriteResult::Failed;
    }

    // Both folders must be on one file system: a rename across two fails, and the temporary is
    // then removed.
    const AtomicWriteResult moved = MoveIntoPlace(staging_fd, temp, folder_fd, target, replace_existing);
    if (moved != AtomicWriteResult::Written) {
        ::unlinkat(staging_fd, temp.c_str(), 0);
        return moved;
    }
    // The staging folder has lost the name; the target folder must keep the new one.
    if (staging_fd != folder_fd) ::fsync(staging_fd);
    // A failure here is reported although the new file is already in place, because its name might
    // not outlast a crash.
    return ::fsync(folder_fd) == 0 ? AtomicWriteResult::Written : AtomicWriteResult::Failed;
}

AtomicWriteResult WriteFileAtomicallyAt(int folder_fd, std::string_view name, std::span<const std::uint8_t> data,
                                        mode_t mode, bool replace_existing) {
    return WriteFileAtomicallyVia(folder_fd, folder_fd, name, data, mode, replace_existing);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t mode) {
    // A bare file name has no parent and is taken in the current folder. A path ending in a slash
    // has an empty file name, which IsPlainName refuses.
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    return WriteFileAtomicallyAt(folder.get(), target.filename().native(), data, mode, true) ==
           AtomicWriteResult::Written;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode) {
    return WriteFileAtomically(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               mode);
}

FileContents ReadFileBounded(const std::filesystem::path& path, std::size_t max_bytes, bool follow_symlink) {
    // O_NONBLOCK keeps the open of a pipe without a writer from hanging; ReadOpened then refuses
    // it as not regular. O_NOFOLLOW covers only the last component of the path.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_symlink ? 0 : O_NOFOLLOW);
    FileDescriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) return ReadFailure(errno);
    return ReadOpened(file.get(), max_bytes);
}

FileContents ReadFileBoundedAt(int folder_fd, std::string_view name, std::size_t max_bytes, bool follow_symlink) {
    // The plain-name test ties the lookup to folder_fd itself, though a link followed on request
    // may still lead elsewhere.
    if (folder_fd < 0 || !IsPlainName(name)) return {};
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_symlink ? 0 : O_NOFOLLOW);
    FileDescriptor file(::openat(folder_fd, std::string(name).c_str(), flags));
    if (file.get() < 0) return ReadFailure(errno);
    return ReadOpened(file.get(), max_bytes);
}

}  // namespace vorlyn::platform
