#pragma once

// The standalone setup window's lock: one window per user. The lock file lives in the user's runtime folder;
// an exclusive flock on it marks the window as running until the descriptor is closed.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace vorlyn::setupwindow {

inline constexpr std::string_view kSetupLockName = "com.vorlyn.remote.setup.lock";

// <runtime folder>/com.vorlyn.remote.setup.lock; nullopt without a runtime folder.
std::optional<std::filesystem::path> SetupLockPath();

class SetupLock {
public:
    enum class Outcome {
        Held,          // this process holds the lock until the object ends
        HeldElsewhere,  // another process holds it
        Refused,       // the file could not be opened or is not trustworthy
    };

    // Opens the file read-write (created 0600 when missing, never through a symbolic link, closed on exec),
    // trusts it only as a regular file of this user with one link and no group or other permission bits, and
    // tries an exclusive non-blocking lock. The file is never repaired or replaced. The folder is made 0700
    // when missing.
    static SetupLock Take(const std::filesystem::path& path);

    Outcome outcome() const { return outcome_; }

private:
    SetupLock(platform::UniqueFd fd, Outcome outcome) : fd_(std::move(fd)), outcome_(outcome) {}

    platform::UniqueFd fd_;
    Outcome outcome_;
};

}  // namespace vorlyn::setupwindow
