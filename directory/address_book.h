#pragma once

// The saved devices of the user, kept sorted for display and stored in "devices.dat" of the private
// application-data folder. Every operation holds the book's mutex from start to end, file writes included; every
// change loads the file first and writes it whole before it returns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn {

class AddressBook {
public:
    struct Entry {
        std::string deviceId;  // the ID or address as saved, the key
        std::string alias;     // never empty once saved here
        std::string detail;
        std::string extraText1;  // the extra texts and tags are carried between file and memory unchanged
        std::string extraText2;
        std::string extraText3;
        std::string extraText4;
        std::vector<std::string> tags;
        bool favorite = false;
        std::uint64_t lastConnected = 0;  // Unix seconds, 0 for never
    };

    // Process-wide, never destroyed.
    static AddressBook& Instance();
    // A book of its own, unloaded: for tests, which point HOME or XDG_DATA_HOME elsewhere first.
    AddressBook() = default;

    // The path of "devices.dat"; empty when the user has no application-data folder.
    std::string FilePath() const;
    // Reads the file the first time it is called; later calls return at once. An unreadable file is kept and moved
    // aside before the first write.
    void Load();
    // The entries in sort order: favourites first, then the most recently connected, then by alias in byte order.
    std::vector<Entry> Snapshot() const;
    // Adds the device, or updates the first entry matching `target` (its ID becomes `target`). False for an ID that
    // is empty, not UTF-8 or holds a control character, for texts that are not UTF-8 or too long to store, and when
    // the file could not be written (the change stays in memory).
    bool Save(std::string_view target, std::string_view alias, std::string_view detail);
    // Removes every matching entry; true only when something was removed and the file was written.
    bool Remove(std::string_view target);
    // Stamps the first matching entry as connected at `unixSeconds` and stores it.
    void TouchConnected(std::string_view target, std::uint64_t unixSeconds);
    bool IsSaved(std::string_view target) const;
    // The alias of the first matching entry; empty when none.
    std::string AliasFor(std::string_view target) const;
    std::size_t Count() const;
    // The ID at that position in sort order; empty when out of range.
    std::string DeviceIdAt(std::size_t index) const;
    // Sets the flag of the entry whose ID is exactly `deviceId`; true when found and the file was written.
    bool SetFavorite(std::string_view deviceId, bool favorite);
    // Empties the list; the result of writing the empty file.
    bool Clear();

private:
    void LoadLocked() VORLYN_REQUIRES(mutex_);
    bool SaveToDiskLocked() VORLYN_REQUIRES(mutex_);
    void SortLocked() VORLYN_REQUIRES(mutex_);

    mutable Mutex mutex_;
    bool loaded_ VORLYN_GUARDED_BY(mutex_) = false;
    // The file could be looked at by the load; nothing is written otherwise.
    bool writable_ VORLYN_GUARDED_BY(mutex_) = false;
    // The file holds what the list does not (unreadable, or entries without an ID): moved aside before a write.
    bool keepAside_ VORLYN_GUARDED_BY(mutex_) = false;
    std::vector<Entry> entries_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn
