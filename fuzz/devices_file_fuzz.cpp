// libFuzzer target: the reader of the saved-devices file "devices.dat", from bytes of any length. An accepted file
// holds at most the entry and tag counts and text lengths allowed, and writing its entries again reads back the same.

#include <cstddef>
#include <cstdint>
#include <span>

#include "directory/devices_file.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlyn::addressbook;
    const auto entries = DecodeDevicesFile(std::span<const std::uint8_t>(data, size));
    if (!entries) return 0;
    Require(entries->size() <= kMaxFileEntries);
    for (const AddressBookEntry& entry : *entries) {
        Require(entry.tags.size() <= kMaxFileTags);
        Require(entry.deviceId.size() <= kMaxFileTextBytes && entry.detail.size() <= kMaxFileTextBytes);
    }
    const auto again = DecodeDevicesFile(EncodeDevicesFile(*entries));
    Require(again && *again == *entries);
    return 0;
}
