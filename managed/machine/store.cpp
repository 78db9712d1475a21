/*
 * Keeps the machine record in a private folder that one Store at a time holds through a file lock.
 * The constructor walks to the folder and takes the lock; if either fails, the object is not
 * Ready, reads and writes return false and Blocked answers true. Files are opened relative to the
 * folder's descriptor, so a later rename of the path does not redirect them. Read passes the text
 * to Decode, and Write replaces the file in one step after checking its own text the same way.
 */
#include "managed/machine/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"
#include "managed/control/wipe.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace vorlyn::machine {

namespace {

constexpr char kStateFile[] = "state.json";
constexpr char kLockFile[] = "service.lock";
constexpr char kBlockedMarker[] = "access-blocked";
// O_NOFOLLOW guards only the last name of a path, which is why OpenFolder opens one component at a
// time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Root's and writable by no one else.
bool RootOnly(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A directory of `owner`'s that group and others cannot use.
bool PrivateFolder(int fd, uid_t owner) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == owner;
}

// A regular file of `owner`'s, closed to group and others, with no second name.
bool PrivateFile(int fd, uid_t owner, struct stat& st) {
    // A link count of 1 rules out a hard link through which the same file could be reached
    // elsewhere.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == owner &&
           st.st_nlink == 1;
}

bool PrivateFile(int fd, uid_t owner) {
    struct stat st{};
    return PrivateFile(fd, owner, st);
}

// The components of `folder` below `base`; nothing when it does not lie below it or a component is empty,
// "." or "..".
std::optional<std::vector<std::string>> ComponentsBelow(const std::string& folder, std::string base) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || base.front() != '/') return std::nullopt;
    // The trailing slash matters: with base "/a", "/a/b/c" gives "b" and "c", while "/ab" does not
    // match.
    const std::string prefix = base == "/" ? base : base + "/";
    if (!folder.starts_with(prefix) || folder.size() == prefix.size()) return std::nullopt;
    std::vector<std::string> components;
    std::string_view rest = std::string_view(folder).substr(prefix.size());
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        // A doubled or trailing slash in the folder also ends here, as an empty component.
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        components.emplace_back(component);
        if (slash == std::string_view::npos) return components;
        rest.remove_prefix(slash + 1);
    }
}

// The descriptor of `folder`, walked to from `base` one component at a time without following a symbolic
// link, creating what is missing; -1 when any step fails or any folder is unsafe. Nothing is repaired.
int OpenFolder(const std::filesystem::path& folder, uid_t owner, const std::filesystem::path& base) {
    const auto components = ComponentsBelow(folder.string(), base.string());
    if (!components) return -1;
    int current = ::open(base.c_str(), kFolderFlags);
    if (current < 0) return -1;
    // The base is only checked for a root-owned store; for another owner it is taken as given.
    if (owner == 0 && !RootOnly(current)) {
        ::close(current);
        return -1;
    }
    for (std::size_t i = 0; i < components->size(); ++i) {
        const char* name = (*components)[i].c_str();
        // An existing entry is no error; the open and the checks below decide whether it will do.
        if (::mkdirat(current, name, 0700) != 0 && errno != EEXIST) {
            ::close(current);
            return -1;
        }
        // Opened relative to the folder just checked, which can be closed once the child is open.
        const int next = ::openat(current, name, kFolderFlags);
        ::close(current);
        if (next < 0) return -1;
        current = next;
        const bool last = i + 1 == components->size();
        // The last folder must shut out group and others completely. Those above it need only be
        // root's and not writable by others, and only for a root-owned store: mode 0755 passes
        // there but not for the last.
        const bool safe = last ? PrivateFolder(current, owner) : owner != 0 || RootOnly(current);
        if (!safe) {
            ::close(current);
            return -1;
        }
    }
    return current;
}

bool ReadAll(int fd, std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size measured earlier, so a shortened file counts
        // as a failure.
        if (got < 1) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

Store::Store(const std::filesystem::path& folder, uid_t owner, const std::filesystem::path& base) : owner_(owner) {
    directory_ = OpenFolder(folder, owner, base);
    if (directory_ < 0) {
        common::Logger::GetCoreLogger()->error("[MACHINE] The machine folder {} is missing or not safe to use.",
                                               folder.string());
        return;
    }
    const int lock = ::openat(directory_, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The file is checked before it is locked. The lock does not wait, so a second store fails at
    // once, and it lasts as long as this descriptor stays open.
    if (lock >= 0 && PrivateFile(lock, owner_) && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        lock_ = lock;
        return;
    }
    common::Logger::GetCoreLogger()->error("[MACHINE] The lock of {} is unsafe, unusable or held elsewhere.",
                                           folder.string());
    if (lock >= 0) ::close(lock);
}

Store::~Store() {
    if (lock_ >= 0) ::close(lock_);
    if (directory_ >= 0) ::close(directory_);
}

bool Store::Ready() const { return directory_ >= 0 && lock_ >= 0; }

bool Store::Read(std::optional<Record>& record) const {
    record.reset();
    if (!Ready()) return false;
    const platform::UniqueFd file(::openat(directory_, kStateFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // No file yet is a success with an empty record; callers must tell that apart from false,
    // which means the record could not be read.
    if (file.get() < 0) return errno == ENOENT;
    struct stat st{};
    // The size comes from the open descriptor and is bounded before it decides the allocation
    // below.
    if (!PrivateFile(file.get(), owner_, st) || st.st_size < 1 ||
        st.st_size > static_cast<off_t>(kMaxRecordBytes)) {
        return false;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (ReadAll(file.get(), text)) record = Decode(text);
    WipeText(text);
    return record.has_value();
}

bool Store::Write(const Record& record) {
    if (!Ready()) return false;
    std::string text = Encode(record);
    // Refuses a record that Read would later reject, so a bad one never replaces a good file.
    if (!Decode(text)) {
        WipeText(text);
        return false;
    }
    const std::string random = Random();
    if (random.empty()) {
        WipeText(text);
        return false;
    }
    const std::string temporary = ".state-" + random;
    // O_EXCL with a random name guarantees a new file, never one that was already there.
    const int file =
        ::openat(directory_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        WipeText(text);
        return false;
    }
    // The contents are flushed before the rename, so a crash leaves either the old record or the
    // complete new one under the final name.
    bool written = platform::WriteAll(file, text) && ::fsync(file) == 0;
    // The close stands first so that it runs even when writing failed.
    written = ::close(file) == 0 && written;
    WipeText(text);
    if (written && ::renameat(directory_, temporary.c_str(), directory_, kStateFile) == 0) {
        // Flushes the folder entry so that the rename itself lasts. A false from here still leaves
        // the new record in place.
        return ::fsync(directory_) == 0;
    }
    ::unlinkat(directory_, temporary.c_str(), 0);
    return false;
}

bool Store::Blocked() const {
    // Without a usable folder the answer is blocked.
    if (!Ready()) return true;
    struct stat st{};
    // Only a definite "no such file" means unblocked; any other error counts as blocked, and so
    // does a symbolic link under that name, even a dangling one.
    return ::fstatat(directory_, kBlockedMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool Store::SetBlocked(bool blocked) {
    if (!Ready()) return false;
    if (blocked) {
        // Without O_EXCL an existing marker is accepted, so blocking twice succeeds.
        const int marker = ::openat(directory_, kBlockedMarker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (marker < 0) return false;
        const bool flushed = PrivateFile(marker, owner_) && ::fsync(marker) == 0;
        // The close comes first in the condition so that the descriptor is released even when the
        // flush failed. The marker then stays, and Blocked goes on answering true.
        if (::close(marker) != 0 || !flushed) return false;
    } else if (::unlinkat(directory_, kBlockedMarker, 0) != 0 && errno != ENOENT) {
        return false;
    }
    // Makes the marker's creation or removal last; removing an absent marker also arrives here and
    // succeeds.
    return ::fsync(directory_) == 0;
}

}  // namespace vorlyn::machine
