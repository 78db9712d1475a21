#pragma once

// Where the saved devices live: "devices.dat" in the user's private application-data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn {

inline constexpr std::string_view kDevicesFileName = "devices.dat";

// The application-data folder; nullopt when the user has none (nothing is then stored).
std::optional<std::filesystem::path> DevicesFolderPath();

// The folder opened for reading and writing inside it (platform::OpenAppSupportFolder); fd() is -1 when there is no
// such folder or it is not this user's.
class DevicesFolder {
public:
    DevicesFolder();
    ~DevicesFolder();
    DevicesFolder(const DevicesFolder&) = delete;
    DevicesFolder& operator=(const DevicesFolder&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

enum class MoveAsideResult { Moved, NoFile, Failed };

// Renames "devices.dat" in `folderFd` to "devices.dat.unreadable-<unixSeconds>" (a ".<n>" added while that name is
// taken), never replacing a file. `movedTo` receives the name given.
MoveAsideResult MoveDevicesFileAside(int folderFd, std::uint64_t unixSeconds, std::string& movedTo);

}  // namespace vorlyn
