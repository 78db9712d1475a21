#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/mount_table.h"

namespace vorlyn::platform::files {

// A mounted volume as the file browser shows it.
struct Volume {
    std::string path;    // the mount point, "/" for the root file system
    std::string label;   // the file system's label, else the mount point's leaf ("/" for the root)
    std::string device;  // the mount's source, e.g. /dev/sdb1
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;  // to an unprivileged user
    bool removable = false;
};

// Where the volumes are read from; tests point them at folders of their own.
struct VolumeSources {
    std::filesystem::path mount_info = "/proc/self/mountinfo";
    std::filesystem::path labels = "/dev/disk/by-label";   // links named by label to the devices
    std::filesystem::path block_devices = "/sys/dev/block";  // <major>:<minor> folders
};

// The mounts shown as volumes: "/" first (made up when the table lacks it), then the block-device mounts
// at or under /media, /run/media and /mnt in table order. A mount point mounted more than once counts
// with its last (visible) mount only.
std::vector<MountEntry> VolumeMounts(std::span<const MountEntry> table);

// The volumes of the mount table `mount_info`; one that cannot be examined (statvfs) is left out,
// except "/", which is always first.
std::vector<Volume> VolumesFrom(std::string_view mount_info, const VolumeSources& sources);

// The volumes of this process's mount table ("/" alone when it cannot be read).
std::vector<Volume> Volumes(const VolumeSources& sources = {});

// The label of the link in `labels` that leads to the same file as `device` (udev's \xHH escapes
// undone); empty when none does.
std::string LabelOfDevice(const std::filesystem::path& labels, std::string_view device);

// True when sysfs marks the device, or the disk holding that partition, as removable.
bool IsRemovableDevice(const std::filesystem::path& block_devices, std::uint32_t major, std::uint32_t minor);

// True for "/" and for any other mount point (the root of a mounted file system), which is never
// moved or trashed. A symbolic link is judged itself, not its target.
bool IsDriveRoot(std::string_view path);

}  // namespace vorlyn::platform::files
