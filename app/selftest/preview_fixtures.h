#pragma once

// The fixed data the self-test shows: the window's size, the saved contacts, the account labels and the tabs.

#include <string>
#include <vector>

#include "app/ui/tab_strip.h"
#include "directory/address_book.h"

namespace vorlyn::selftest {

inline constexpr double kWindowWidth = 1180;
inline constexpr double kWindowHeight = 780;
inline constexpr const char* kDeviceId = "620481950";
inline constexpr const char* kAccessCode = "583204";

// Three contacts with a name each and nothing else, in the order the Calls pane lists them.
std::vector<AddressBook::Entry> SavedContacts();

// A signed-in account's label of 33 characters, and one of 93 (64 letters, "@" and a 28-character domain).
std::string SampleAccountLabel();
std::string LongAccountLabel();

// The dashboard's tab and one session tab (id 42).
inline constexpr std::uint64_t kSessionTabId = 42;
std::vector<ui::TabInfo> FixtureTabs();

}  // namespace vorlyn::selftest
