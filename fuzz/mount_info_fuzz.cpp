// libFuzzer target: the reader of the kernel's mount table, over one whole table, and the choice of volumes
// made from what it accepts. Accepted entries name absolute paths without NUL bytes within the field limit,
// and the volumes start with "/" and hold only block-device mounts besides it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files/mount_table.h"
#include "platform/files/volumes.h"

namespace {

using namespace vorlyn::platform::files;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool Clean(const std::string& text) {
    return text.size() <= kMaxMountFieldBytes && text.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = ParseMountInfo(text);
    Require(entries.size() <= kMaxMountEntries);
    for (const MountEntry& entry : entries) {
        Require(entry.mount_point.starts_with('/') && entry.root.starts_with('/'));
        Require(Clean(entry.mount_point) && Clean(entry.root) && Clean(entry.source));
    }
    const auto volumes = VolumeMounts(entries);
    Require(!volumes.empty() && volumes.front().mount_point == "/");
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        Require(volumes[i].source.starts_with("/dev/") && volumes[i].mount_point != "/");
    }
    return 0;
}
