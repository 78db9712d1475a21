/*
 * Builds the list of mounted volumes, each with a label, its sizes and a removable flag. Volumes
 * reads the mount table and passes its text to VolumesFrom, which parses it, lets VolumeMounts
 * pick the entries, then describes and measures each one. Labels are found through a folder of
 * symbolic links, and the removable flag follows from the mount point or from the block device's
 * folder. No result is kept between calls. IsDriveRoot stands apart from this path and asks the
 * kernel about a single path.
 */
#include "platform/files/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/atomic_file.h"
#include "platform/files/folder_listing.h"

namespace vorlyn::platform::files {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kVolumeFolders = {"/media", "/run/media", "/mnt"};
constexpr std::array<std::string_view, 2> kRemovableFolders = {"/media", "/run/media"};
constexpr std::size_t kMaxLabelLinks = 1024;
constexpr std::size_t kMaxLabelBytes = 255;
constexpr std::size_t kMaxRemovableBytes = 16;

bool IsAtOrUnder(std::string_view path, std::string_view folder) {
    // The byte after the prefix has to be a slash: "/media/usb" has one at index 6 and is under
    // "/media", while "/mediafiles" has an 'f' there and is not. `folder` must therefore come
    // without a trailing slash.
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool IsAtOrUnderAny(std::string_view path, std::span<const std::string_view> folders) {
    for (const auto folder : folders) {
        if (IsAtOrUnder(path, folder)) return true;
    }
    return false;
}

// The -1 for a character that is no hex digit lets DecodeLabel tell an escape from plain text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe bytes of a label as \xHH.
std::string DecodeLabel(std::string_view name) {
    std::string label;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The length is tested before the three following bytes are read. "My\x20Disk" gives 2 *
        // 16 + 0 = 32, a space, so the label is "My Disk"; an incomplete escape such as a final
        // "\x2" is kept as it stands.
        if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x' && HexValue(name[i + 2]) >= 0 &&
            HexValue(name[i + 3]) >= 0) {
            label.push_back(static_cast<char>(HexValue(name[i + 2]) * 16 + HexValue(name[i + 3])));
            i += 3;
        } else {
            label.push_back(name[i]);
        }
    }
    return label;
}

// Looks at the first byte only, so a line break after the digit does no harm. A missing,
// unreadable or empty file counts as no.
bool ReadsOne(const fs::path& path) {
    const FileContents file = ReadFileBounded(path, kMaxRemovableBytes, true);
    return file.status == FileReadStatus::Ok && !file.bytes.empty() && file.bytes.front() == '1';
}

Volume Describe(const MountEntry& mount, const VolumeSources& sources) {
    Volume volume;
    volume.path = mount.mount_point;
    volume.device = mount.source;
    if (mount.source.starts_with("/dev/")) volume.label = LabelOfDevice(sources.labels, mount.source);
    if (volume.label.empty()) volume.label = LeafName(mount.mount_point);
    // The mount point is tested first, which spares the device lookup for anything under
    // kRemovableFolders. "/mnt" is not in that list, so a mount there depends on the device's own
    // flag. Major number 0 belongs to file systems without a block device, which have no folder to
    // look in.
    volume.removable = IsAtOrUnderAny(mount.mount_point, kRemovableFolders) ||
                       (mount.major != 0 && IsRemovableDevice(sources.block_devices, mount.major, mount.minor));
    return volume;
}

bool FillCapacity(Volume& volume) {
    struct statvfs info{};
    if (::statvfs(volume.path.c_str(), &info) != 0) return false;
    // statvfs counts blocks in units of f_frsize, not f_bsize: 1000 blocks of 4096 bytes are
    // 4096000 bytes. The cast comes first so that the product is computed in 64 bits.
    volume.total_bytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    volume.available_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

}  // namespace

std::vector<MountEntry> VolumeMounts(std::span<const MountEntry> table) {
    // The last mount on a mount point hides the ones before it.
    std::unordered_map<std::string_view, std::size_t> visible;
    // Later indexes overwrite earlier ones: with "/mnt/a" at 3 and 7 the map ends with 7, and the
    // loop below drops entry 3. The keys are views into the table's strings, so the table must
    // stay unchanged while the map is used.
    for (std::size_t i = 0; i < table.size(); ++i) visible[table[i].mount_point] = i;

    std::vector<MountEntry> mounts;
    const auto root = visible.find("/");
    if (root != visible.end()) {
        mounts.push_back(table[root->second]);
    } else {
        MountEntry made_up;
        made_up.root = "/";
        made_up.mount_point = "/";
        mounts.push_back(std::move(made_up));
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        const MountEntry& entry = table[i];
        if (visible[entry.mount_point] != i || entry.mount_point == "/") continue;
        if (!entry.source.starts_with("/dev/") || !IsAtOrUnderAny(entry.mount_point, kVolumeFolders)) continue;
        mounts.push_back(entry);
    }
    return mounts;
}

std::vector<Volume> VolumesFrom(std::string_view mount_info, const VolumeSources& sources) {
    const std::vector<MountEntry> table = ParseMountInfo(mount_info);
    std::vector<Volume> volumes;
    for (const MountEntry& mount : VolumeMounts(table)) {
        Volume volume = Describe(mount, sources);
        // FillCapacity writes the sizes only on success, so a root that statvfs cannot examine is
        // listed with both at 0.
        if (FillCapacity(volume) || volume.path == "/") volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<Volume> Volumes(const VolumeSources& sources) {
    return VolumesFrom(ReadMountInfo(sources.mount_info).value_or(std::string{}), sources);
}

std::string LabelOfDevice(const fs::path& labels, std::string_view device) {
    std::error_code error;
    // Both sides are resolved to their final path before they are compared, so a device named
    // through a link of its own still matches.
    const fs::path target = fs::canonical(fs::path(device), error);
    if (error) return {};
    fs::directory_iterator it(labels, error);
    std::size_t seen = 0;
    for (; !error && it != fs::directory_iterator() && seen < kMaxLabelLinks; it.increment(error), ++seen) {
        const std::string name = it->path().filename().string();
        // An escape spends four characters on one byte, so a name longer than 4 * 255 = 1020
        // characters must decode to more than 255 bytes and need not be resolved.
        if (name.size() > 4 * kMaxLabelBytes) continue;
        std::error_code link_error;
        // A dangling link sets link_error and skips just this entry; using `error` here would end
        // the whole loop.
        if (!it->is_symlink(link_error) || fs::canonical(it->path(), link_error) != target || link_error) continue;
        std::string label = DecodeLabel(name);
        if (!label.empty() && label.size() <= kMaxLabelBytes) return label;
    }
    return {};
}

bool IsRemovableDevice(const fs::path& block_devices, std::uint32_t major, std::uint32_t minor) {
    const fs::path device = block_devices / (std::to_string(major) + ":" + std::to_string(minor));
    // A partition's folder sits inside its disk's folder, which carries the flag.
    std::error_code error;
    // The ".." has to be resolved by the kernel, after it has followed the link that
    // <major>:<minor> is in sysfs. For partition 8:17 that leads to the folder of its disk;
    // normalising the path as text first would lead back to the folder of links instead.
    return ReadsOne(device / "removable") ||
           (fs::exists(device / "partition", error) && ReadsOne(device / ".." / "removable"));
}

bool IsDriveRoot(std::string_view path) {
    if (path == "/") return true;
    const std::string native(path);
    // An attribute counts only when stx_attributes_mask also has its bit, which is how the kernel
    // says that it reports that attribute at all.
    struct statx info{};
    // Kernels from 5.8 on (Debian 12 ships 6.1) mark the root of every mount.
    return !native.empty() && ::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0 &&
           (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace vorlyn::platform::files
