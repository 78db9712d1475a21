/*
 * Streams a gzip tar through libarchive into a folder, one entry at a time and in package order.
 * UnpackGzipTar passes each name through CheckEntry, makes the missing parent folders with
 * MakeFolders, then creates the file and copies its blocks. Parent folders are opened and files
 * created through OpenBeneath, so the kernel applies the path rules again to what is really on
 * disk. The running totals of entries and bytes cover the whole package, and the first failure
 * ends the run.
 */
#include "platform/archive/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/archive/package_entry.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace vorlyn::platform::archive {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kShownEntry = 120;

struct ArchiveFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};

// `path` resolved beneath `folder`, no link followed on the way or at the end.
int OpenBeneath(int folder, const std::string& path, std::uint64_t flags, mode_t mode) {
    open_how how{};
    how.flags = flags | O_CLOEXEC | O_NOFOLLOW;
    // openat2 rejects a nonzero mode with EINVAL unless the flags allow a file to be created.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // A path that would leave the folder fails with EXDEV, one that meets a symbolic link with
    // ELOOP; UnpackGzipTar tells these from other errors.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

// Makes a name from the package fit for an error text: control characters become '?', and a name
// of 130 bytes is cut to 120 plus "...".
std::string Shown(std::string_view name) {
    std::string shown;
    for (const char c : name.substr(0, kShownEntry)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    if (name.size() > kShownEntry) shown += "...";
    return shown;
}

std::unexpected<UnpackError> Fail(UnpackFailure failure, std::string_view entry = {}) {
    return std::unexpected(UnpackError{failure, Shown(entry)});
}

// Makes every folder of `path` (a normalised entry path) up to its last component, and that one too when
// `includingLast`; an existing folder is fine, anything else there is not.
bool MakeFolders(int folder, std::string_view path, bool includingLast) {
    std::size_t end = 0;
    while (true) {
        // For "a/b/c" without the last component, the rounds make "a" and then "a/b"; the third
        // finds no further slash and returns.
        const std::size_t slash = path.find('/', end);
        const bool last = slash == std::string_view::npos;
        if (last && !includingLast) return true;
        const std::string prefix(path.substr(0, last ? path.size() : slash));
        const std::size_t parentEnd = prefix.rfind('/');
        UniqueFd parent(-1);
        int parentFd = folder;
        // mkdirat takes no resolve rules, so the parent is opened under them first and mkdirat
        // gets only the bare leaf name.
        if (parentEnd != std::string::npos) {
            parent = UniqueFd(OpenBeneath(folder, prefix.substr(0, parentEnd), O_PATH | O_DIRECTORY, 0));
            if (parent.get() < 0) return false;
            parentFd = parent.get();
        }
        const std::string leaf = prefix.substr(parentEnd == std::string::npos ? 0 : parentEnd + 1);
        if (::mkdirat(parentFd, leaf.c_str(), 0755) != 0) {
            if (errno != EEXIST) return false;
            // Whatever is there must be a folder reached without a link.
            const UniqueFd existing(OpenBeneath(folder, prefix, O_PATH | O_DIRECTORY, 0));
            if (existing.get() < 0) return false;
        }
        if (last) return true;
        end = slash + 1;
    }
}

}  // namespace

std::expected<void, UnpackError> UnpackGzipTar(int packageFd, int folderFd, const UnpackLimits& limits) {
    const std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
    // No other archive format or compression filter is enabled. Closing packageFd stays with the
    // caller.
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), packageFd, kReadBlock) != ARCHIVE_OK) {
        return Fail(UnpackFailure::Unreadable);
    }
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
    archive_entry* entry = nullptr;
    while (true) {
        if (std::chrono::steady_clock::now() >= limits.deadline) return Fail(UnpackFailure::TimedOut);
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A mere warning from libarchive ends the run too.
        if (status != ARCHIVE_OK) return Fail(UnpackFailure::Unreadable);
        if (++entries > limits.maxEntries) return Fail(UnpackFailure::TooLarge);

        const char* rawName = archive_entry_pathname(entry);
        // The view points into the entry and holds only until the next header is read. A missing
        // name becomes the empty one, which CheckEntry refuses.
        const std::string_view name = rawName != nullptr ? rawName : "";
        const mode_t type = archive_entry_filetype(entry);
        // The hard-link test comes first because such an entry can carry the type of a regular
        // file.
        const EntryKind kind = archive_entry_hardlink(entry) != nullptr ? EntryKind::Other
                               : type == AE_IFDIR                       ? EntryKind::Folder
                               : type == AE_IFREG                       ? EntryKind::File
                                                                        : EntryKind::Other;
        if (CheckEntry(name, kind) != EntryVerdict::Accepted) return Fail(UnpackFailure::Refused, name);
        const std::string_view path = NormalisedEntryPath(name);

        if (kind == EntryKind::Folder) {
            if (!MakeFolders(folderFd, path, true)) return Fail(UnpackFailure::Refused, name);
            continue;
        }
        // Turns away an oversized file before anything is created for it. The total never exceeds
        // maxBytes, so the subtraction cannot wrap: with 100 allowed and 70 used, a size of 31 is
        // too large. An entry without a stated size is caught while copying.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.maxBytes - bytes) {
            return Fail(UnpackFailure::TooLarge, name);
        }
        if (!MakeFolders(folderFd, path, false)) return Fail(UnpackFailure::Refused, name);
        // O_EXCL makes a second entry of the same name fail with EEXIST; 0600 keeps the file
        // private until it is complete.
        const UniqueFd file(OpenBeneath(folderFd, std::string(path), O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (file.get() < 0) {
            return Fail(errno == EEXIST || errno == EXDEV || errno == ELOOP ? UnpackFailure::Refused
                                                                             : UnpackFailure::NotWritten,
                        name);
        }
        std::uint64_t written = 0;
        while (true) {
            if (std::chrono::steady_clock::now() >= limits.deadline) return Fail(UnpackFailure::TimedOut);
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) break;
            if (read != ARCHIVE_OK) return Fail(UnpackFailure::Unreadable, name);
            // Sparse files leave holes: only contiguous data is taken.
            if (offset < 0 || static_cast<std::uint64_t>(offset) != written) {
                return Fail(UnpackFailure::Unreadable, name);
            }
            // Tested before writing, so the limit holds whatever size the header stated.
            if (size > limits.maxBytes - bytes) return Fail(UnpackFailure::TooLarge, name);
            if (!WriteAll(file.get(), std::span(static_cast<const std::uint8_t*>(block), size))) {
                return Fail(UnpackFailure::NotWritten, name);
            }
            written += size;
            bytes += size;
        }
        // Only the executable bits count: 0700 becomes 0755 and 04640 becomes 0644. fchmod sets
        // this exactly, where a mode given at creation would be narrowed by the umask.
        const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        if (::fchmod(file.get(), mode) != 0) return Fail(UnpackFailure::NotWritten, name);
    }
    return {};
}

}  // namespace vorlyn::platform::archive
