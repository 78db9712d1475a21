#pragma once

// The saved devices, so far kept in memory only: nothing is read from or written to a file yet, so Load keeps what
// the process saved and Save cannot fail on a write. The entries' order and the lookups are those of the stored
// list to come.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn {

class AddressBook {
public:
    struct Entry {
        std::string deviceId;  // the ID or address as saved
        std::string alias;
        std::string detail;
        bool favourite = false;
        std::uint64_t lastConnected = 0;  // Unix seconds, 0 for never
    };

    // Process-wide, never destroyed.
    static AddressBook& Instance();
    AddressBook() = default;

    // Re-reads the stored list; in memory there is nothing to read, so the entries stay.
    void Load();
    // Favourites first, then the most recently connected, then by alias in byte order.
    std::vector<Entry> Snapshot() const;
    // The alias of the first entry whose ID is the target, or whose cleaned ID is the cleaned target; empty when none.
    std::string AliasFor(std::string_view target) const;
    // Adds the device or renames the entry of that (cleaned) ID; false for an empty target.
    bool Save(std::string_view target, std::string_view name, std::string_view detail);
    // Removes every entry of that target; false when there was none.
    bool Remove(std::string_view target);
    // Stamps the entry of that target as connected at `unixSeconds`.
    void TouchConnected(std::string_view target, std::uint64_t unixSeconds);

    // The ID without the blanks and dashes a user types or pastes between digit groups.
    static std::string CleanTarget(std::string_view target);

private:
    mutable Mutex mutex_;
    std::vector<Entry> entries_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn
