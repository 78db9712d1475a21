/*
 * Keeps the saved devices as a sorted list in memory and stores it in one encrypted file. A change
 * takes mutex_, loads the file if that has not been tried yet, alters entries_ and writes the
 * whole list again; lookups take the lock and search what is in memory. Methods ending in Locked
 * expect the caller to hold mutex_. Loading leaves two findings for saving: writable_ says there
 * is a folder to write to, and keepAside_ that the file on disk must be moved away before it is
 * replaced.
 */
#include "directory/address_book.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "directory/address_book_manager.h"
#include "directory/device_target.h"
#include "directory/devices_file.h"
#include "directory/devices_folder.h"
#include "foundation/logger.h"
#include "platform/atomic_file.h"

namespace vorlyn {

namespace {

constexpr mode_t kFileMode = 0600;
// Far above any list a person keeps; a larger file is treated as unreadable.
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

bool Matches(const AddressBook::Entry& entry, std::string_view target, const std::string& cleaned) {
    // Without the emptiness test, a target that cleans to nothing would match every entry whose ID
    // does the same.
    return entry.deviceId == target || (!cleaned.empty() && CleanDeviceId(entry.deviceId) == cleaned);
}

// Favorites first, then the latest connection, then the alias. A favorite last used at 5 stands
// before a plain entry used at 900, which stands before one used at 300. Entries equal in all
// three have no fixed order, as std::sort is not stable.
bool SortsBefore(const AddressBook::Entry& a, const AddressBook::Entry& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.lastConnected != b.lastConnected) return a.lastConnected > b.lastConnected;
    return a.alias < b.alias;  // std::string compares its bytes as unsigned
}

// The first entry matching `target`, by its exact ID or its cleaned one.
template <typename Entries>
auto FindMatch(Entries& entries, std::string_view target) {
    // The target is cleaned once, outside the search; each entry's ID is cleaned as it is
    // compared.
    const std::string cleaned = CleanDeviceId(target);
    return std::ranges::find_if(entries, [&](const AddressBook::Entry& entry) { return Matches(entry, target, cleaned); });
}

std::uint64_t NowSeconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

const char* ReadFailure(platform::FileReadStatus status) {
    switch (status) {
    // This text states kMaxFileBytes and has to change with it.
    case platform::FileReadStatus::TooLarge: return "the file is larger than 64 MiB";
    case platform::FileReadStatus::Refused: return "not a regular file";
    default: return "the file cannot be read";
    }
}

AddressBook::Entry FromRecord(addressbook::AddressBookEntry&& record) {
    AddressBook::Entry entry;
    // This must precede the move of deviceId below, since a record without a name borrows its ID
    // as the alias.
    entry.alias = record.displayName.empty() ? record.deviceId : std::move(record.displayName);
    entry.deviceId = std::move(record.deviceId);
    entry.detail = std::move(record.detail);
    entry.extraText1 = std::move(record.extraText1);
    entry.extraText2 = std::move(record.extraText2);
    entry.extraText3 = std::move(record.extraText3);
    entry.extraText4 = std::move(record.extraText4);
    entry.tags = std::move(record.tags);
    entry.favorite = record.favorite;
    entry.lastConnected = record.lastConnected;
    return entry;
}

addressbook::AddressBookEntry ToRecord(const AddressBook::Entry& entry) {
    // Filled by position: the order has to follow the fields of AddressBookEntry, and two swapped
    // texts would still compile.
    return {entry.deviceId,   entry.alias,  entry.extraText1, entry.extraText2, entry.extraText3, entry.extraText4,
            entry.detail,     entry.tags,   entry.favorite,   entry.lastConnected, 1};
}

addressbook::AddressBookConfig StoreConfig(const std::string& path) {
    return {.databasePath = path, .cloudSyncEnabled = false};
}

}  // namespace

AddressBook& AddressBook::Instance() {
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static auto* book = new AddressBook;
    return *book;
}

std::string AddressBook::FilePath() const {
    // The path serves messages and the manager's configuration; the file itself is read and
    // written relative to the descriptor of DevicesFolder. Empty when there is no folder.
    const auto folder = DevicesFolderPath();
    return folder ? (*folder / kDevicesFileName).string() : std::string();
}

void AddressBook::Load() {
    MutexLock lock(mutex_);
    LoadLocked();
}

void AddressBook::LoadLocked() {
    if (loaded_) return;
    // Set before the attempt, so a load that fails is not repeated and cannot later overwrite
    // entries added in the meantime.
    loaded_ = true;
    auto& logger = common::Logger::GetCoreLogger();
    const std::string path = FilePath();
    const DevicesFolder folder;
    // Returning before writable_ is set means later saves report false, while the list still works
    // in memory.
    if (folder.fd() < 0) {
        logger->warn("[DEVICES] No private application-data folder{}{}; saved devices are not stored.",
                     path.empty() ? "" : " for ", path);
        return;
    }
    platform::FileContents contents = platform::ReadFileBoundedAt(folder.fd(), kDevicesFileName, kMaxFileBytes, false);
    // From here on the folder is known to be there. A missing or unreadable file does not prevent
    // saving; the latter is only moved aside first.
    writable_ = true;
    if (contents.status == platform::FileReadStatus::Missing) {
        logger->info("[DEVICES] No saved devices yet ({}).", path);
        return;
    }
    // A file of 0 bytes counts as an empty list, with nothing worth keeping aside.
    if (contents.status == platform::FileReadStatus::Ok && contents.bytes.empty()) return;

    std::string failure;
    std::vector<addressbook::AddressBookEntry> records;
    if (contents.status != platform::FileReadStatus::Ok) {
        failure = ReadFailure(contents.status);
    } else {
        // The manager serves only to decode the file; its records are copied into entries_ further
        // down.
        const auto manager = addressbook::CreateAddressBookManager();
        (void)manager->Initialize(StoreConfig(path));
        if (const auto imported = manager->ImportEncryptedDatabase(contents.bytes); !imported) {
            failure = imported.error().ToString();
        } else {
            records = manager->GetAllEntries();
        }
    }
    if (!failure.empty()) {
        // The file stays untouched now, and SaveToDiskLocked moves it away before the first write.
        keepAside_ = true;
        logger->warn("[DEVICES] Could not read {} ({}) - starting with an empty list. The file is left alone so "
                     "nothing is lost.",
                     path, failure);
        return;
    }

    const std::size_t withoutId = static_cast<std::size_t>(
        std::erase_if(records, [](const addressbook::AddressBookEntry& record) { return record.deviceId.empty(); }));
    // The dropped records exist only in the file, which the next save would replace; hence it is
    // kept as well.
    if (withoutId > 0) {
        keepAside_ = true;
        logger->warn("[DEVICES] Left out {} saved device(s) without an ID; {} is kept aside before the next change.",
                     withoutId, path);
    }
    entries_.reserve(records.size());
    for (auto& record : records) entries_.push_back(FromRecord(std::move(record)));
    SortLocked();
    logger->info("[DEVICES] Loaded {} saved device(s).", entries_.size());
}

// The new contents are built completely before the folder is touched, so a failure in encoding
// leaves the stored file as it was.
bool AddressBook::SaveToDiskLocked() {
    auto& logger = common::Logger::GetCoreLogger();
    if (!writable_) return false;
    const std::string path = FilePath();
    const auto manager = addressbook::CreateAddressBookManager();
    (void)manager->Initialize(StoreConfig(path));
    for (const Entry& entry : entries_) {
        // One refused entry stops the whole save; going on would write a list that silently lacks
        // it.
        if (!manager->AddOrUpdateEntry(ToRecord(entry))) return false;
    }
    const auto bytes = manager->ExportEncryptedDatabase();
    if (!bytes) return false;

    const DevicesFolder folder;
    if (folder.fd() < 0) return false;
    // The old file must be out of the way before the write below. If the move fails, giving up
    // protects the only copy.
    if (keepAside_) {
        std::string movedTo;
        const MoveAsideResult moved = MoveDevicesFileAside(folder.fd(), NowSeconds(), movedTo);
        if (moved == MoveAsideResult::Failed) {
            logger->error("[DEVICES] Could not move the unreadable {} aside; it is not replaced.", path);
            return false;
        }
        if (moved == MoveAsideResult::Moved) {
            logger->warn("[DEVICES] Kept the unreadable {} as {}.", path, movedTo);
        }
        // Cleared once the move is dealt with, so that later saves replace the file normally
        // instead of setting aside the list just written.
        keepAside_ = false;
    }
    return platform::WriteFileAtomicallyAt(folder.fd(), kDevicesFileName, *bytes, kFileMode, true) ==
           platform::AtomicWriteResult::Written;
}

void AddressBook::SortLocked() { std::sort(entries_.begin(), entries_.end(), SortsBefore); }

// The copy lets the caller go through the list without the lock. Like the other const lookups it
// does not load, so the list is empty until Load or a changing method has run.
std::vector<AddressBook::Entry> AddressBook::Snapshot() const {
    MutexLock lock(mutex_);
    return entries_;
}

bool AddressBook::Save(std::string_view target, std::string_view alias, std::string_view detail) {
    if (target.empty()) return false;
    auto& logger = common::Logger::GetCoreLogger();
    // Testing the longest of the three texts covers them all.
    const bool fits = std::max({target.size(), alias.size(), detail.size()}) <= addressbook::kMaxFileTextBytes;
    if (!IsStorableDeviceId(target) || !IsUtf8(alias) || !IsUtf8(detail) || !fits) {
        logger->warn("[DEVICES] Not saving a device whose ID or name holds control characters, is not UTF-8 or is "
                     "too long.");
        return false;
    }
    // An empty alias shows the ID in its place.
    const std::string_view effectiveAlias = alias.empty() ? target : alias;
    MutexLock lock(mutex_);
    LoadLocked();
    if (const auto found = FindMatch(entries_, target); found != entries_.end()) {
        // The caller's spelling of the ID replaces the stored one, as the match may have been by
        // cleaned ID. Favorite mark, tags and last connection are kept.
        found->deviceId = target;
        found->alias = effectiveAlias;
        found->detail = detail;
    } else {
        // The limit applies to new entries only; a full list can still be updated.
        if (entries_.size() >= addressbook::kMaxFileEntries) return false;
        Entry& entry = entries_.emplace_back();
        entry.deviceId = target;
        entry.alias = effectiveAlias;
        entry.detail = detail;
    }
    SortLocked();
    // False here means not stored: the entry remains in the list in memory and goes out with the
    // next successful save.
    if (!SaveToDiskLocked()) {
        logger->error("[DEVICES] Could not write the saved-devices file.");
        return false;
    }
    logger->info("[DEVICES] Saved '{}' as \"{}\".", target, effectiveAlias);
    return true;
}

bool AddressBook::Remove(std::string_view target) {
    const std::string cleaned = CleanDeviceId(target);
    MutexLock lock(mutex_);
    LoadLocked();
    // Takes out each matching entry, not just the first. With no match the file is not written.
    if (std::erase_if(entries_, [&](const Entry& entry) { return Matches(entry, target, cleaned); }) == 0) return false;
    if (!SaveToDiskLocked()) return false;
    common::Logger::GetCoreLogger()->info("[DEVICES] Removed '{}'.", target);
    return true;
}

void AddressBook::TouchConnected(std::string_view target, std::uint64_t unixSeconds) {
    MutexLock lock(mutex_);
    LoadLocked();
    const auto found = FindMatch(entries_, target);
    // Connecting to a device that was never saved does not add it.
    if (found == entries_.end()) return;
    found->lastConnected = unixSeconds;
    // Sorting may put another entry where `found` points, so it must not be used after this. The
    // new time usually moves the entry up within its group.
    SortLocked();
    (void)SaveToDiskLocked();
}

bool AddressBook::IsSaved(std::string_view target) const {
    MutexLock lock(mutex_);
    return FindMatch(entries_, target) != entries_.end();
}

std::string AddressBook::AliasFor(std::string_view target) const {
    MutexLock lock(mutex_);
    const auto found = FindMatch(entries_, target);
    return found != entries_.end() ? found->alias : std::string();
}

std::size_t AddressBook::Count() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

std::string AddressBook::DeviceIdAt(std::size_t index) const {
    MutexLock lock(mutex_);
    // An index holds only for the current order, which a save, a connection or a favorite change
    // can alter. One past the end gives an empty string.
    return index < entries_.size() ? entries_[index].deviceId : std::string();
}

bool AddressBook::SetFavorite(std::string_view deviceId, bool favorite) {
    MutexLock lock(mutex_);
    LoadLocked();
    // Looks for the exact stored ID, without the cleaned comparison that Save and Remove use.
    const auto found = std::ranges::find(entries_, deviceId, &Entry::deviceId);
    if (found == entries_.end()) return false;
    found->favorite = favorite;
    SortLocked();
    return SaveToDiskLocked();
}

bool AddressBook::Clear() {
    MutexLock lock(mutex_);
    // Loading matters although the entries are thrown away: it settles writable_ and keepAside_,
    // so an unreadable file is moved aside before the empty list takes its place.
    LoadLocked();
    entries_.clear();
    return SaveToDiskLocked();
}

}  // namespace vorlyn
