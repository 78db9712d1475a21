#pragma once

// The bytes of "devices.dat": the magic "VRLY", a format byte, a u32 payload version, a u32 entry count and the
// entries back to back, every integer little-endian, every text a u32 length and its UTF-8 bytes. Version 3
// carries the four extra texts, version 2 does not. Nothing in the file is enciphered.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "directory/address_book_entry.h"
#include "foundation/error.h"

namespace vorlyn::addressbook {

inline constexpr std::uint32_t kMaxFileEntries = 100000;
inline constexpr std::uint32_t kMaxFileTextBytes = 0x100000;
inline constexpr std::uint32_t kMaxFileTags = 1024;

// The file of `entries` in their order, written as format and version 3.
std::vector<std::uint8_t> EncodeDevicesFile(std::span<const AddressBookEntry> entries);

// The entries of a file of format 2 or 3; code 100 "Invalid encrypted address book format" for a wrong magic or
// format byte, "Corrupted address book payload" for anything else out of bounds. Bytes behind the last entry are
// ignored. Empty or repeated IDs are returned as they are.
std::expected<std::vector<AddressBookEntry>, common::Error> DecodeDevicesFile(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::addressbook
