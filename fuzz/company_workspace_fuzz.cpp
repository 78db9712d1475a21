// libFuzzer target: the company pane's reading of a workspace answer, over one whole body. It never throws,
// answers only "decoded" or "invalid", and a decoded directory holds every promise its records make.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "directory/company/directory_records.h"

namespace {

using namespace vorlyn::company;

constexpr std::size_t kMaxInput = 64 * 1024;
// Must stay in lower case: Lower folds only its first argument, so a capital here would never
// match.
constexpr std::string_view kEmail = "tech@example.com";

// A trap ends the process, so libFuzzer keeps the input that broke the rule; unlike assert, it
// also works with NDEBUG defined.
void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool Lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

void CheckDecoded(const Directory& d) {
    Require(!d.companyId.empty() && !d.companyName.empty() && !d.viewerId.empty());
    Require(Lower(d.viewerEmail, kEmail));
    Require(d.viewerRole == "administrator" || d.viewerRole == "technician");
    // Holds one way only: an administrator without manageCompany passes, a technician with it
    // traps.
    Require(!d.manageCompany || d.viewerRole == "administrator");
    Require(d.customers.size() <= 1000 && d.technicians.size() <= 1000 && d.devices.size() <= 10000);
    Require(d.viewTechnicians || d.technicians.empty());

    // insert().second is false for an id already in the set, so a duplicate traps.
    std::set<std::string> customers;
    for (const Customer& customer : d.customers) Require(customers.insert(customer.id).second);
    std::set<std::string> technicians;
    for (const Technician& technician : d.technicians) {
        Require(technicians.insert(technician.id).second);
        Require(technician.status == "active" || technician.status == "invited" || technician.status == "disabled");
    }
    std::set<std::string> devices;
    std::set<std::string> remoteIds;
    for (const Device& device : d.devices) {
        Require(devices.insert(device.id).second && remoteIds.insert(device.remoteId).second);
        // Needs the customer set filled above; a device whose customer is not listed traps.
        Require(customers.contains(device.customerId));
        // The length test is needed too, since an empty string has no non-digit: "000000001"
        // passes, "12345678" traps.
        Require(device.remoteId.size() == 9 && device.remoteId != "000000000" &&
                device.remoteId.find_first_not_of("0123456789") == std::string::npos);
        Require(device.status == "online" || device.status == "offline" || device.status == "unknown");
        Require(device.platform.size() <= 32 && device.version.size() <= 64 && device.lastSeenAt.size() <= 64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Returning -1 tells libFuzzer not to add the input to its corpus.
    if (size > kMaxInput) return -1;
    // The explicit size keeps zero bytes inside the body, and the status is fixed so that only the
    // body varies.
    const HttpResponse response{200, std::string(reinterpret_cast<const char*>(data), size)};
    const Result result = DecodeResponse(response, kEmail);
    if (result.status == kDecoded) {
        CheckDecoded(result.directory);
    } else {
        Require(result.status == kInvalidWorkspace);
        // A refused body must not leave half-read records behind.
        Require(result.directory.companyId.empty() && result.directory.customers.empty() &&
                result.directory.technicians.empty() && result.directory.devices.empty());
    }
    return 0;
}
