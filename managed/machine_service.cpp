#include "managed/machine_service.h"

#include <sys/stat.h>

#include "platform/paths.h"

namespace vorlyn::machine {

std::filesystem::path Directory() {
    return platform::MachineFolderPath(platform::MachineFolder::AppSupport) / "Managed";
}

std::filesystem::path ServiceUnitPath() {
    return platform::MachineFolderPath(platform::MachineFolder::ServiceUnits) / "com.vorlyn.remote.service.service";
}

bool Installed() {
    struct stat info {};
    if (::lstat(ServiceUnitPath().c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace vorlyn::machine
