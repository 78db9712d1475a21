#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/volumes.h"
#include "platform/mutex.h"

namespace vorlyn::platform::files {

// Which drive letter stands for which mount point. C: is always the root ("/" but for tests); a volume seen for the first time
// takes the lowest free letter from D: to Z: and keeps it for the life of this object, also while it
// is unmounted, so a letter never comes to mean another volume. Volumes beyond Z: get no letter.
// Safe to call from any thread.
class DriveLetters {
public:
    enum class State {
        Unknown,   // no volume was ever given this letter
        Vanished,  // its volume is not mounted now
        Mounted,
    };
    struct Drive {
        State state = State::Unknown;
        std::string mount_point;  // empty when Unknown
    };

    explicit DriveLetters(std::string root = "/");

    // Takes the volumes mounted now: gives new ones their letters and marks the rest as vanished.
    void Update(std::span<const Volume> mounted);

    // The drive behind a letter, in either case.
    Drive Lookup(char letter) const;

    // The letter (upper case) of a mounted volume's mount point.
    std::optional<char> LetterOf(std::string_view mount_point) const;

private:
    static constexpr std::size_t kLetters = 'Z' - 'C' + 1;

    mutable Mutex mutex_;
    std::vector<Drive> drives_ VORLYN_GUARDED_BY(mutex_);  // index 0 is C:
};

// The assignment the whole process shares.
DriveLetters& ProcessDriveLetters();

}  // namespace vorlyn::platform::files
