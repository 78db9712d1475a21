#pragma once

// One record of the saved-devices store and the store's settings.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::addressbook {

struct AddressBookEntry {
    std::string deviceId;  // the ID or address as typed; the key
    std::string displayName;
    std::string extraText1;
    std::string extraText2;
    std::string extraText3;
    std::string extraText4;
    std::string detail;
    std::vector<std::string> tags;
    bool favorite = false;
    std::uint64_t lastConnected = 0;  // Unix seconds, 0 for never
    std::uint64_t revision = 1;       // the higher one wins a merge

    bool operator==(const AddressBookEntry&) const = default;
};

struct AddressBookConfig {
    std::string databasePath = "addressbook.enc";  // only logged
    bool cloudSyncEnabled = true;                  // only logged
};

}  // namespace vorlyn::addressbook
