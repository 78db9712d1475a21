/*
 * Converts the platform's mounted volumes to wide-string records, keeping their order and sizes.
 */
#include "filexfer/fx_disk_volumes.h"

#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_wire_strings.h"

namespace vorlyn::fx::disk {

std::vector<Volume> Volumes(const platform::files::VolumeSources& sources) {
    std::vector<Volume> volumes;
    for (const platform::files::Volume& mounted : platform::files::Volumes(sources)) {
        // Bytes that are not UTF-8 have no exact wide form, so the path could not be turned back
        // into the same mount point.
        if (!IsValidUtf8(mounted.path)) continue;
        volumes.push_back(Volume{FromUtf8(std::string_view(mounted.path)), FromUtf8(std::string_view(mounted.label)),
                                 mounted.total_bytes, mounted.available_bytes, mounted.removable});
    }
    return volumes;
}

}  // namespace vorlyn::fx::disk
