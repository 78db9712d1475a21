/*
 * Turns copied files and folders into one byte pack, and writes a received pack out below a
 * receive folder. Packing first collects the sources and adds up their sizes, so the limit is
 * checked before any content is read, then opens and reads each file against that total. Unpacking
 * treats each length and name as untrusted: lengths are checked against the bytes left, names are
 * split into plain components, and folders are walked by descriptor from the receive folder.
 * Packing is all or nothing, while unpacking keeps what it managed to write.
 */
#include "host/session/clipboard/file_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/display_text.h"
#include "foundation/logger.h"

namespace vorlyn {

namespace {

// Four bytes of name length plus eight of size; it must match what PackFiles writes per entry, or
// the total no longer fits the pack.
constexpr std::uint64_t kEntryOverheadBytes = 12;  // name length and size
constexpr int kMaxUniqueNameTries = 1000;
constexpr mode_t kFolderMode = 0777;  // less the umask
constexpr mode_t kFileMode = 0666;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // The old descriptor moves into `other`, whose destructor closes it; assigning from a
        // temporary therefore closes it at once.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct Source {
    std::filesystem::path path;
    std::string name;
};

// A regular file of its own (not reached through a symbolic link).
bool IsPlainFile(const std::filesystem::file_status& status) { return status.type() == std::filesystem::file_type::regular; }

void CollectFolder(const std::filesystem::path& folder, std::vector<Source>& sources) {
    // The folder's own name leads every entry: for /home/u/docs, the file /home/u/docs/sub/a.txt
    // is named "docs/sub/a.txt".
    const std::string prefix = folder.filename().string() + "/";
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code statusError;
        // symlink_status looks at the link itself, so links are skipped here, and the walk does
        // not descend into linked folders by default. Folders fail the test too, which is why an
        // empty folder leaves no trace in the pack.
        if (!IsPlainFile(walk->symlink_status(statusError)) || statusError) continue;
        sources.push_back({walk->path(), prefix + walk->path().lexically_relative(folder).generic_string()});
    }
}

std::vector<Source> Collect(std::span<const std::filesystem::path> items) {
    std::vector<Source> sources;
    for (const std::filesystem::path& item : items) {
        std::filesystem::path path = item.lexically_normal();
        // "docs/" still ends in a separator after normalising and has no filename; its parent path
        // is "docs", which gives CollectFolder a usable prefix.
        if (!path.has_filename()) path = path.parent_path();
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
        // An item that cannot be examined is left out, and the others are still packed.
        if (error) continue;
        if (status.type() == std::filesystem::file_type::directory) {
            CollectFolder(path, sources);
        } else if (IsPlainFile(status)) {
            sources.push_back({path, path.filename().string()});
        }
    }
    return sources;
}

// The file opened for reading without following a link or blocking on a device, with its size; none when it is
// no longer a regular file.
std::optional<std::pair<Fd, std::uint64_t>> OpenPlainFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has taken the file's place since it
    // was collected; O_NOFOLLOW refuses a link as the last component.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    // The type and size come from the open descriptor, so they describe the very file that will be
    // read, whatever the path names by then.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

bool ReadWhole(int fd, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t got = ::read(fd, out.data(), out.size());
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before `out` was full, because it shrank after fstat; that
        // counts as a failure.
        if (got <= 0) return false;
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

bool WriteWhole(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

// The name's components when every one is a plain name, free of control and direction characters; none otherwise.
std::optional<std::vector<std::string>> SafeComponents(std::string name) {
    // Backslashes are turned first, so that "..\x" is split and refused just like "../x".
    std::ranges::replace(name, '\\', '/');
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    // `<=` gives a trailing separator one more round: "a/" yields "a", then an empty component at
    // start 2, which refuses the name.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        std::string component = name.substr(start, end - start);
        const bool refused = HoldsRefusedNameCharacter(component);
        if (component.empty() || component == "." || component == ".." || refused) return std::nullopt;
        components.push_back(std::move(component));
        start = end + 1;
    }
    return components;
}

// The name as a log line may show it: control and direction characters become '?'.
std::string Printable(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        if (const std::size_t refused = RefusedNameCharacterBytes(name.substr(at)); refused != 0) {
            shown += '?';
            // A refused character may span several bytes; they are skipped together and shown as a
            // single '?'.
            at += refused;
            continue;
        }
        shown += name[at++];
    }
    return shown;
}

// The folder `name` inside `parent`, made when missing; never a symbolic link.
Fd OpenChildFolder(int parent, const std::string& name) {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing folder is made. Other failures, such as a link or a file under that name,
    // return the invalid descriptor.
    if (fd.get() >= 0 || errno != ENOENT) return fd;
    // EEXIST means someone else made it in between; the open below then decides whether it is a
    // real folder.
    if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return Fd();
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The number goes before the last extension: "a.tar.gz" with 1 becomes "a.tar (1).gz", and
// ".profile", which has no extension, becomes ".profile (1)".
std::string NumberedName(const std::string& name, int number) {
    const std::filesystem::path path(name);
    return path.stem().string() + " (" + std::to_string(number) + ")" + path.extension().string();
}

// A new file in `folder`, never one that exists (a symbolic link included): `name`, or the first free numbered
// name. The descriptor and the name used; -1 when none could be made.
std::pair<Fd, std::string> CreateNewFile(int folder, const std::string& name) {
    for (int attempt = 0; attempt < kMaxUniqueNameTries; ++attempt) {
        std::string candidate = attempt == 0 ? name : NumberedName(name, attempt);
        // O_EXCL makes the check for an existing name and the creation one step, so another
        // process cannot slip a file in between.
        Fd fd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (fd.get() >= 0) return std::make_pair(std::move(fd), std::move(candidate));
        // Only a taken name is worth another try; a full disk or missing permission would fail for
        // each number alike.
        if (errno != EEXIST) break;
    }
    return std::make_pair(Fd(), std::string());
}

// Writes one entry below the receive folder; the name of its top-level item there, or none when nothing was
// written.
std::optional<std::string> WriteEntry(const ReceiveFolder& folder, const std::vector<std::string>& components,
                                      std::span<const std::uint8_t> contents) {
    // A duplicate, because `parent` closes what it holds and the receive folder must keep its own
    // descriptor.
    Fd parent(::dup(folder.fd()));
    for (std::size_t i = 0; i + 1 < components.size() && parent.get() >= 0; ++i) {
        // Each step opens relative to the folder before it, so a folder swapped for a link
        // meanwhile cannot redirect the path.
        parent = OpenChildFolder(parent.get(), components[i]);
    }
    if (parent.get() < 0) return std::nullopt;
    auto [file, used] = CreateNewFile(parent.get(), components.back());
    if (file.get() < 0) return std::nullopt;
    // A partly written file is removed under the name actually used, which may be a numbered one.
    if (!WriteWhole(file.get(), contents)) {
        ::unlinkat(parent.get(), used.c_str(), 0);
        return std::nullopt;
    }
    // Existing folders are reused, so the first component stands as it is; only a file directly in
    // the receive folder can have been renamed.
    return components.size() > 1 ? components.front() : used;
}

}  // namespace

std::optional<FilePack> PackFiles(std::span<const std::filesystem::path> items) {
    const std::vector<Source> sources = Collect(items);
    if (sources.empty()) return std::nullopt;
    // Starts with the four bytes of the file count. One file "a.txt" of 10 bytes makes 4 + 12 + 5
    // + 10 = 31.
    std::uint64_t total = 4;
    for (const Source& source : sources) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(source.path, error);
        if (error) return std::nullopt;
        total += kEntryOverheadBytes + source.name.size() + size;
    }
    if (total > kMaxFilePackBytes) {
        common::Logger::GetCoreLogger()->warn("[CLIPBOARD] Copied files total {} bytes -- over the {} MB limit, not sending.",
                                              total, kMaxFilePackBytes / (1024 * 1024));
        return std::nullopt;
    }
    FilePack pack{.bytes = {}, .fileCount = static_cast<std::uint32_t>(sources.size())};
    pack.bytes.reserve(total);
    ByteWriter out(pack.bytes);
    out.U32(pack.fileCount);
    for (const Source& source : sources) {
        // A file that has grown may push the pack past `total`, which ends the packing; one that
        // has shrunk still fits, and its new size is what gets written.
        auto opened = OpenPlainFile(source.path);
        // A file that changed since it was counted would break the limit: it must be read as it was counted.
        if (!opened || pack.bytes.size() + kEntryOverheadBytes + source.name.size() + opened->second > total) {
            return std::nullopt;
        }
        out.U32(static_cast<std::uint32_t>(source.name.size()));
        out.Bytes({reinterpret_cast<const std::uint8_t*>(source.name.data()), source.name.size()});
        out.U64(opened->second);
        const std::size_t at = pack.bytes.size();
        pack.bytes.resize(at + opened->second);
        if (!ReadWhole(opened->first.get(), std::span(pack.bytes).subspan(at))) return std::nullopt;
    }
    return pack;
}

UnpackedFiles UnpackFiles(std::span<const std::uint8_t> pack, const ReceiveFolder& folder) {
    UnpackedFiles result;
    ByteReader in(pack);
    const std::uint32_t count = in.U32();
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
        const std::uint32_t nameBytes = in.U32();
        // The length is checked before Take. A bad one ends the loop, since the start of the next
        // entry can no longer be found.
        if (!in.Ok() || nameBytes == 0 || nameBytes > kMaxPackedNameBytes || in.Remaining() < nameBytes) break;
        const std::span<const std::uint8_t> nameSpan = in.Take(nameBytes);
        const std::uint64_t size = in.U64();
        // Compared as 64 bits before the narrowing cast, so a huge size cannot wrap into a small
        // one.
        if (!in.Ok() || size > in.Remaining()) break;
        const std::span<const std::uint8_t> contents = in.Take(static_cast<std::size_t>(size));
        const std::string name(nameSpan.begin(), nameSpan.end());
        const std::optional<std::vector<std::string>> components = SafeComponents(name);
        if (!components) {
            common::Logger::GetCoreLogger()->warn(
                "[CLIPBOARD] Refused a received path that escapes the receive folder: '{}'.", Printable(name));
            // The contents were already taken, so the reader stands at the next entry and the
            // remaining files are still unpacked.
            continue;
        }
        const std::optional<std::string> item = WriteEntry(folder, *components, contents);
        if (!item) continue;
        ++result.written;
        const std::filesystem::path top = folder.path() / *item;
        // Files "docs/a" and "docs/b" share the top-level item "docs", which is listed once
        // although `written` counts 2.
        if (std::ranges::find(result.topLevel, top) == result.topLevel.end()) result.topLevel.push_back(top);
    }
    return result;
}

}  // namespace vorlyn
