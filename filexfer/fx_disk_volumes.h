#pragma once

// The mounted volumes the file transfer offers, the root file system first.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/volumes.h"

namespace vorlyn::fx::disk {

struct Volume {
    std::wstring path;   // the mount point, "/" for the root file system
    std::wstring label;  // the file system's label, else the mount point's leaf
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    bool removable = false;
};

// "/" first, then the other volumes in mount-table order; one whose mount point is not valid UTF-8 is left out.
std::vector<Volume> Volumes(const platform::files::VolumeSources& sources = {});

}  // namespace vorlyn::fx::disk
