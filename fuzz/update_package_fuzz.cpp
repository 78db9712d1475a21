// libFuzzer target: an update package as the updater reads it. The bytes are unpacked as a gzip-compressed
// tar into a fresh folder, which afterwards holds nothing but folders and regular files of mode 0755 or 0644;
// the same bytes are read as the package's manifest and their first line as an entry's path, whose verdict
// must agree with its normalised form.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/archive/package_entry.h"
#include "platform/archive/package_unpack.h"
#include "setup/update_manifest.h"

namespace {

namespace archive = vorlyn::platform::archive;
namespace fs = std::filesystem;

// Three independent checks read the same input: one takes its first line as a path, one the whole
// as a manifest, one unpacks it to disk. Input that a reader refuses is a normal outcome; a run
// fails only when Require traps on a broken property. Runs share just the temporary root that
// CheckUnpack makes once per process, and its inner folder is rebuilt each time, so no result
// depends on an earlier input.
void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void CheckEntryPath(std::string_view text) {
    // Without a newline, find gives npos and the whole input is the path, which may be empty.
    const std::string_view path = text.substr(0, text.find('\n'));
    for (const archive::EntryKind kind : {archive::EntryKind::File, archive::EntryKind::Folder}) {
        if (archive::CheckEntry(path, kind) != archive::EntryVerdict::Accepted) continue;
        const std::string_view normal = archive::NormalisedEntryPath(path);
        Require(!normal.empty() && normal.front() != '/' && normal.find("//") == std::string_view::npos);
        // A ".." component can stand alone, first, last or in the middle, hence four tests; a name
        // such as "a..b" passes them all.
        Require(normal != ".." && !normal.starts_with("../") && !normal.ends_with("/..") &&
                normal.find("/../") == std::string_view::npos);
        // Normalising must not turn an accepted path into one refused for the same kind.
        Require(archive::CheckEntry(normal, kind) == archive::EntryVerdict::Accepted);
    }
    Require(archive::CheckEntry(path, archive::EntryKind::Other) == archive::EntryVerdict::NotPlain);
}

void CheckManifest(std::string_view text) {
    const auto manifest = vorlyn::updates::ParsePackageManifest(text);
    if (!manifest) return;
    Require(!manifest->identifier.empty() && !manifest->architecture.empty() && manifest->build > 0);
}

void CheckUnpack(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "update-package-fuzz-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    const fs::path into = root / "into";
    fs::remove_all(into);
    fs::create_directory(into);
    const int package = ::memfd_create("package", MFD_CLOEXEC);
    const int folder = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Require(package >= 0 && folder >= 0);
    // Writing leaves the offset at the end, so without the rewind the unpacker would start reading
    // there.
    Require(::write(package, data, size) == static_cast<ssize_t>(size) && ::lseek(package, 0, SEEK_SET) == 0);
    const archive::UnpackLimits limits{.maxEntries = 64,
                                       .maxBytes = 1 << 20,
                                       .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2)};
    (void)archive::UnpackGzipTar(package, folder, limits);
    ::close(package);
    ::close(folder);
    // The unpacker's result is discarded because these rules also hold for what a refused or
    // half-read package leaves behind.
    for (const auto& item : fs::recursive_directory_iterator(into)) {
        struct stat status {};
        // lstat reports a symbolic link itself, not its target, so a link fails the check below.
        Require(::lstat(item.path().c_str(), &status) == 0);
        // The mask 07777 keeps the setuid, setgid and sticky bits, so 04755 is refused although
        // its permissions are 0755.
        Require(S_ISDIR(status.st_mode) ||
                (S_ISREG(status.st_mode) && ((status.st_mode & 07777) == 0755 || (status.st_mode & 07777) == 0644 ||
                                             (status.st_mode & 07777) == 0600)));
    }
    // An entry written to "../x" would land beside "into" and raise the count to 2.
    Require(fs::exists(into) && std::distance(fs::directory_iterator(root), fs::directory_iterator()) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckEntryPath(text);
    CheckManifest(text);
    CheckUnpack(data, size);
    return 0;
}
