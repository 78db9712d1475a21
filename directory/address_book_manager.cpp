/*
 * Holds saved-device records in one vector, in insertion order, and finds a record by scanning for
 * the exact bytes of its device ID. Adding, removing and merging edit that vector in place, and
 * searches and lookups hand out copies. The file's bytes are made and parsed by EncodeDevicesFile
 * and DecodeDevicesFile, so this code only passes the list to them or takes a decoded one over.
 * Failures are returned as error values that the caller has to check.
 */
#include "directory/address_book_manager.h"

#include <algorithm>
#include <string>

#include "directory/devices_file.h"
#include "foundation/logger.h"

namespace vorlyn::addressbook {

namespace {

// Folds only A to Z, so the bytes of multi-byte UTF-8 characters, all above 0x7F, pass through
// unchanged: "PC-Ä" becomes "pc-Ä".
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// The caller must fold the query first, because only the entry's side is folded here: an unfolded
// "Lab" would match nothing. Each text is tested alone, so a query cannot match across two fields.
bool Matches(const AddressBookEntry& entry, const std::string& loweredQuery) {
    const auto holds = [&](const std::string& text) { return Lowered(text).find(loweredQuery) != std::string::npos; };
    return holds(entry.deviceId) || holds(entry.displayName) || holds(entry.detail) || holds(entry.extraText1) ||
           holds(entry.extraText2) || holds(entry.extraText3) || holds(entry.extraText4) ||
           std::ranges::any_of(entry.tags, holds);
}

}  // namespace

AddressBookManager::AddressBookManager() = default;
AddressBookManager::~AddressBookManager() = default;

std::unique_ptr<AddressBookManager> CreateAddressBookManager() { return std::make_unique<AddressBookManager>(); }

// Calling this on a store already in use drops its entries.
std::expected<void, common::Error> AddressBookManager::Initialize(const AddressBookConfig& config) {
    config_ = config;
    entries_.clear();
    common::Logger::GetCoreLogger()->info("AddressBookManager initialized (DB path: '{}', Cloud sync: {})",
                                          config_.databasePath, config_.cloudSyncEnabled);
    return {};
}

std::expected<void, common::Error> AddressBookManager::AddOrUpdateEntry(const AddressBookEntry& entry) {
    if (entry.deviceId.empty()) {
        return common::Fail(common::ErrorCode::InvalidInput, "Device ID cannot be empty", common::ErrorCategory::Security);
    }
    auto& logger = common::Logger::GetCoreLogger();
    // The new record replaces revision, tags and lastConnected too, so a caller that wants to keep
    // the old values must copy them into `entry` first.
    const auto found = std::ranges::find(entries_, entry.deviceId, &AddressBookEntry::deviceId);
    if (found != entries_.end()) {
        *found = entry;
        logger->info("AddressBookManager: Updated contact entry for [{}] '{}'", entry.deviceId, entry.displayName);
    } else {
        entries_.push_back(entry);
        logger->info("AddressBookManager: Added new contact entry for [{}] '{}'", entry.deviceId, entry.displayName);
    }
    return {};
}

std::expected<void, common::Error> AddressBookManager::RemoveEntry(std::string_view deviceId) {
    const auto found = std::ranges::find(entries_, deviceId, &AddressBookEntry::deviceId);
    if (found == entries_.end()) {
        return common::Fail(common::ErrorCode::NotFound, "Entry not found", common::ErrorCategory::Security);
    }
    // Later entries move down one place, which keeps the order but invalidates references into the
    // list from GetAllEntries. `deviceId` is read again for the log, so it must not be a view into
    // the erased entry.
    entries_.erase(found);
    common::Logger::GetCoreLogger()->info("AddressBookManager: Removed contact entry for [{}]", deviceId);
    return {};
}

std::expected<AddressBookEntry, common::Error> AddressBookManager::GetEntry(std::string_view deviceId) const {
    const auto found = std::ranges::find(entries_, deviceId, &AddressBookEntry::deviceId);
    if (found == entries_.end()) {
        return common::Fail(common::ErrorCode::NotFound, "Entry not found", common::ErrorCategory::Security);
    }
    return *found;
}

std::vector<AddressBookEntry> AddressBookManager::SearchEntries(std::string_view query) const {
    // A shortcut with the same result as the loop, since an empty text is found in every string.
    if (query.empty()) return entries_;
    const std::string lowered = Lowered(query);
    std::vector<AddressBookEntry> found;
    for (const AddressBookEntry& entry : entries_) {
        if (Matches(entry, lowered)) found.push_back(entry);
    }
    return found;
}

std::expected<std::size_t, common::Error> AddressBookManager::MergeCloudEntries(
    std::span<const AddressBookEntry> incoming) {
    std::size_t taken = 0;
    for (const AddressBookEntry& entry : incoming) {
        // The search runs afresh for each element and so sees entries added earlier in the same
        // call. Two elements with one new ID and revisions 1 and 2 leave one entry, the second,
        // and count as 2 taken. On a tie the incoming entry wins: against a local revision 3, an
        // incoming 3 or 4 replaces it and a 2 is skipped.
        const auto local = std::ranges::find(entries_, entry.deviceId, &AddressBookEntry::deviceId);
        if (local == entries_.end()) {
            entries_.push_back(entry);
            ++taken;
        } else if (entry.revision >= local->revision) {
            *local = entry;
            ++taken;
        }
    }
    common::Logger::GetCoreLogger()->info("AddressBookManager: Merged {} cloud entries into local address book", taken);
    return taken;
}

std::expected<std::vector<std::uint8_t>, common::Error> AddressBookManager::ExportEncryptedDatabase() const {
    std::vector<std::uint8_t> bytes = EncodeDevicesFile(entries_);
    common::Logger::GetCoreLogger()->info("AddressBookManager: Exported encrypted address book ({} contacts, {} bytes)",
                                          entries_.size(), bytes.size());
    return bytes;
}

std::expected<void, common::Error> AddressBookManager::ImportEncryptedDatabase(std::span<const std::uint8_t> bytes) {
    auto entries = DecodeDevicesFile(bytes);
    // This test must come before the dereference below, which is undefined for an expected that
    // holds an error.
    if (!entries) return std::unexpected(std::move(entries.error()));
    entries_ = std::move(*entries);
    common::Logger::GetCoreLogger()->info("AddressBookManager: Imported encrypted address book ({} contacts, {} bytes)",
                                          entries_.size(), bytes.size());
    return {};
}

void AddressBookManager::Reset() { entries_.clear(); }

}  // namespace vorlyn::addressbook
