#pragma once

// The record store behind the saved-devices file: a list of entries in insertion order, keyed by the exact bytes of
// their device ID, with search, merge and the file's bytes both ways. No file access and no lock of its own: the
// address book makes one for each load and save and uses it under its own mutex.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "directory/address_book_entry.h"
#include "foundation/error.h"

namespace vorlyn::addressbook {

class AddressBookManager {
public:
    AddressBookManager();
    ~AddressBookManager();

    // Takes the configuration and starts with no entries.
    std::expected<void, common::Error> Initialize(const AddressBookConfig& config);
    // Replaces the first entry of that ID whole, or appends; code 100 for an empty ID.
    std::expected<void, common::Error> AddOrUpdateEntry(const AddressBookEntry& entry);
    // Erases the first entry of that ID; code 103 when there is none.
    std::expected<void, common::Error> RemoveEntry(std::string_view deviceId);
    std::expected<AddressBookEntry, common::Error> GetEntry(std::string_view deviceId) const;
    const std::vector<AddressBookEntry>& GetAllEntries() const { return entries_; }
    // The entries one of whose texts or tags holds `query`, ASCII letters in either case; all for an empty query.
    std::vector<AddressBookEntry> SearchEntries(std::string_view query) const;
    // Takes each incoming entry whose ID is new or whose revision is at least the local one; the count taken.
    std::expected<std::size_t, common::Error> MergeCloudEntries(std::span<const AddressBookEntry> incoming);
    // The whole "devices.dat" of the entries.
    std::expected<std::vector<std::uint8_t>, common::Error> ExportEncryptedDatabase() const;
    // Replaces the entries with those of a whole file; on failure they stay as they were.
    std::expected<void, common::Error> ImportEncryptedDatabase(std::span<const std::uint8_t> bytes);
    // Drops the entries; the configuration stays.
    void Reset();

private:
    AddressBookConfig config_;
    std::vector<AddressBookEntry> entries_;
};

std::unique_ptr<AddressBookManager> CreateAddressBookManager();

}  // namespace vorlyn::addressbook
