#include "platform/files/drive_letters.h"

#include <algorithm>
#include <utility>

namespace vorlyn::platform::files {

DriveLetters::DriveLetters(std::string root) { drives_.push_back(Drive{State::Mounted, std::move(root)}); }

void DriveLetters::Update(std::span<const Volume> mounted) {
    MutexLock lock(mutex_);
    for (std::size_t i = 1; i < drives_.size(); ++i) drives_[i].state = State::Vanished;
    for (const Volume& volume : mounted) {
        if (volume.path == drives_[0].mount_point) continue;
        const auto known = std::find_if(drives_.begin(), drives_.end(),
                                        [&](const Drive& drive) { return drive.mount_point == volume.path; });
        if (known != drives_.end()) {
            known->state = State::Mounted;
        } else if (drives_.size() < kLetters) {
            drives_.push_back(Drive{State::Mounted, volume.path});
        }
    }
}

DriveLetters::Drive DriveLetters::Lookup(char letter) const {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'C' || letter > 'Z') return {};
    MutexLock lock(mutex_);
    const auto index = static_cast<std::size_t>(letter - 'C');
    return index < drives_.size() ? drives_[index] : Drive{};
}

std::optional<char> DriveLetters::LetterOf(std::string_view mount_point) const {
    MutexLock lock(mutex_);
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        if (drives_[i].state == State::Mounted && drives_[i].mount_point == mount_point) {
            return static_cast<char>('C' + i);
        }
    }
    return std::nullopt;
}

DriveLetters& ProcessDriveLetters() {
    static DriveLetters letters;
    return letters;
}

}  // namespace vorlyn::platform::files
