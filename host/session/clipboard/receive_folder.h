#pragma once

// The folder that files pasted from a peer are written into: "VorlYN_Received" in the user's Downloads folder,
// or, when that cannot be used, a fresh private folder (0700) under the user's runtime or data folder. Never a
// shared temporary folder, and never reached through a symbolic link.

#include <filesystem>
#include <optional>

namespace vorlyn {

inline constexpr const char* kReceiveFolderName = "VorlYN_Received";

class ReceiveFolder {
public:
    // `downloads` and `privateBase` replace the user's Downloads folder and the base of the private fallback
    // (tests); unset, they come from the user's folders.
    static std::optional<ReceiveFolder> Open(const std::optional<std::filesystem::path>& downloads,
                                             const std::optional<std::filesystem::path>& privateBase);

    ReceiveFolder(ReceiveFolder&& other) noexcept;
    ReceiveFolder& operator=(ReceiveFolder&&) = delete;
    ReceiveFolder(const ReceiveFolder&) = delete;
    ~ReceiveFolder();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }  // an open descriptor of the folder itself

private:
    ReceiveFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace vorlyn
