/*
 * Supplies fixed contacts, account labels and tabs, so that each run lays out and draws the same
 * content.
 */
#include "app/selftest/preview_fixtures.h"

namespace vorlyn::selftest {

std::vector<AddressBook::Entry> SavedContacts() {
    std::vector<AddressBook::Entry> contacts(3);
    contacts[0].deviceId = "482196305";
    contacts[0].alias = "Maya Lindqvist";
    contacts[1].deviceId = "773284116";
    contacts[1].alias = "Tomas Okafor";
    contacts[2].deviceId = "619735284";
    contacts[2].alias = "Priya Raman";
    return contacts;
}

std::string SampleAccountLabel() { return "helpdesk.teams@orchardexample.com"; }

std::string LongAccountLabel() { return std::string(64, 'w') + "@remotesupport.examplemail.co"; }

// Id 0 is the value DrawStrip passes as active for the dashboard, and kSessionTabId the one for a
// session; both must be present or its visibility check fails.
std::vector<ui::TabInfo> FixtureTabs() {
    return {
        {.id = 0, .title = "Dashboard", .connected = false, .closable = false},
        {.id = kSessionTabId, .title = "Example remote computer", .connected = true, .closable = true},
    };
}

}  // namespace vorlyn::selftest
