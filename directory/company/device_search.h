#pragma once

// The computers the company pane lists for a chosen customer and a typed search, and whether one may be
// dialled.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "directory/company/directory_records.h"

namespace vorlyn::company {

class DeviceSearchIndex {
public:
    explicit DeviceSearchIndex(const Directory& directory);

    // Positions in `directory.devices` (the directory the index was built from), ascending: devices of
    // `customerId` (exact, when not empty) whose "name remoteId customer-name" text contains `query` with
    // ASCII letter case ignored (when not empty).
    std::vector<std::size_t> Filter(const Directory& directory, std::string_view customerId,
                                    std::string_view query) const;

private:
    std::unordered_map<std::string, std::string> customerNames_;
    std::vector<std::string> terms_;
};

std::vector<std::size_t> FilterDevices(const Directory& directory, std::string_view customerId,
                                       std::string_view query);

// Allowed by the company, exactly "online", and not this computer itself.
bool Connectable(const Device& device, std::string_view ownDeviceId);

}  // namespace vorlyn::company
