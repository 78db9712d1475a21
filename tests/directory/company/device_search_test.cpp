// The device list of the company pane: filtering by customer and typed search, and whether a listed
// computer may be dialled.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "directory/company/device_search.h"

namespace vorlyn::company {
namespace {

// Builds a device that passes every condition of Connectable, so a test needs to change only the
// one member it is about.
Device MakeDevice(std::string customerId, std::string name, std::string remoteId) {
    Device device;
    // Has to come before remoteId is moved from below, or the ID would be built from a moved-from
    // string. "123456789" gives "d-123456789".
    device.id = "d-" + remoteId;
    device.customerId = std::move(customerId);
    device.name = std::move(name);
    device.remoteId = std::move(remoteId);
    device.status = "online";
    device.canConnect = true;
    return device;
}

// The tests expect positions in the devices list, so inserting or reordering a device here changes
// the expected numbers in FiltersByCustomerAndQuery.
Directory Fixture() {
    Directory directory;
    // The second "c-1" must not rename the first.
    directory.customers = {{"c-1", "Bakery Nord"}, {"c-2", "Dentist"}, {"c-1", "Other"}};
    directory.devices = {
        MakeDevice("c-1", "Front Desk", "123456789"),   // 0
        MakeDevice("c-1", "Till", "234567891"),         // 1
        MakeDevice("c-2", "Reception", "345678912"),    // 2
        MakeDevice("c-9", "Spare laptop", "456789123"), // 3: its customer is not listed
        MakeDevice("c-2", "B\u00fcro", "567891234"),    // 4
    };
    return directory;
}

TEST(DeviceSearchTest, FiltersByCustomerAndQuery) {
    const Directory directory = Fixture();
    // The index is built from this directory, and Filter is given the same one again; the
    // positions it returns count in that directory's device list.
    const DeviceSearchIndex index(directory);
    const struct {
        const char* customerId;
        const char* query;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"", "", {0, 1, 2, 3, 4}},
        {"c-1", "", {0, 1}},
        {"c-1", "DESK", {0}},
        {"c-1", "BAKERY", {0, 1}},
        {"c-1", "345678912", {}},
        {"C-1", "", {}},
        {"", "345678912", {2}},
        {"", "dentist", {2, 4}},
        {"", "desk 1234", {0}},
        {"", "sk 123456789 bak", {0}},
        {"", "other", {}},
        {"", "laptop", {3}},
        {"", "456789123", {3}},
        {"c-9", "", {3}},
        {"", "till", {1}},
        {" till", "", {}},
        {"", " till", {}},
        {"", "B\u00dcRO", {}},
        {"", "b\u00fcro", {4}},
        {"", "nothing here", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.customerId) + "|" + c.query);
        EXPECT_EQ(index.Filter(directory, c.customerId, c.query), c.expected);
        // The one-off function has to agree with the prepared index in each case.
        EXPECT_EQ(FilterDevices(directory, c.customerId, c.query), c.expected);
    }
}

TEST(DeviceSearchTest, ConnectableOnlyWhenAllowedOnlineAndNotThisComputer) {
    // Each case starts from a fresh connectable device and changes at most one member, so a
    // refusal can be put down to that member.
    const auto with = [](auto change) {
        Device device = MakeDevice("c-1", "Front Desk", "123456789");
        change(device);
        return device;
    };
    const struct {
        const char* what;
        Device device;
        const char* ownId;
        bool connectable;
    } cases[] = {
        {"online and allowed", with([](Device&) {}), "987654321", true},
        {"own ID unknown", with([](Device&) {}), "", true},
        {"capitalised Online", with([](Device& d) { d.status = "Online"; }), "987654321", false},
        {"offline", with([](Device& d) { d.status = "offline"; }), "987654321", false},
        {"unknown", with([](Device& d) { d.status = "unknown"; }), "987654321", false},
        {"not allowed", with([](Device& d) { d.canConnect = false; }), "987654321", false},
        {"this computer", with([](Device&) {}), "123456789", false},
    };
    // An empty own ID blocks nothing, since it equals no remote ID here. The status is compared
    // exactly, so "Online" does not count as online.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Connectable(c.device, c.ownId), c.connectable);
    }
}

}  // namespace
}  // namespace vorlyn::company
