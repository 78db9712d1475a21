/*
 * Builds one lowercased text per device up front, so that each query is a plain substring test.
 * The texts run parallel to the device list, text i belonging to device i, and Filter relies on
 * that order when it pairs them.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "directory/company/device_search.h"

namespace vorlyn::company {
namespace {

void AsciiLowerInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

DeviceSearchIndex::DeviceSearchIndex(const Directory& directory) {
    customerNames_.reserve(directory.customers.size());
    // For a repeated customer ID the first name is kept.
    for (const Customer& customer : directory.customers) customerNames_.try_emplace(customer.id, customer.name);

    terms_.reserve(directory.devices.size());
    for (const Device& device : directory.devices) {
        const auto customer = customerNames_.find(device.customerId);
        // The parts form one text, so a query may span them: "Desk", "123456789" and "Bakery" give
        // "desk 123456789 bakery", which "desk 123" matches. A device of an unknown customer stays
        // searchable by its other parts.
        std::string term = device.name + ' ' + device.remoteId + ' ';
        if (customer != customerNames_.end()) term += customer->second;
        AsciiLowerInPlace(term);
        terms_.push_back(std::move(term));
    }
}

std::vector<std::size_t> DeviceSearchIndex::Filter(const Directory& directory, std::string_view customerId,
                                                   std::string_view query) const {
    std::string lowered(query);
    AsciiLowerInPlace(lowered);
    // Keeps both subscripts in range if the two lists differ in length.
    const std::size_t count = std::min(terms_.size(), directory.devices.size());
    std::vector<std::size_t> positions;
    positions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!customerId.empty() && directory.devices[i].customerId != customerId) continue;
        if (!lowered.empty() && terms_[i].find(lowered) == std::string::npos) continue;
        positions.push_back(i);
    }
    return positions;
}

std::vector<std::size_t> FilterDevices(const Directory& directory, std::string_view customerId,
                                       std::string_view query) {
    // Folds every device for this one query; keep an index when the same directory is searched
    // repeatedly.
    return DeviceSearchIndex(directory).Filter(directory, customerId, query);
}

bool Connectable(const Device& device, std::string_view ownDeviceId) {
    return device.canConnect && device.status == "online" && device.remoteId != ownDeviceId;
}

}  // namespace vorlyn::company
