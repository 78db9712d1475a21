/*
 * Turns a workspace response into a Result: the HTTP status selects the outcome, and only a 200
 * has its body read. ReadWorkspace fills a Directory from the JSON in a fixed order, because later
 * checks use what earlier steps stored: permissions are checked against the viewer's role, and
 * devices against the customers. One bad element refuses the whole document, so a caller gets
 * either a complete directory or an empty one with a failure status.
 */
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "directory/company/directory_records.h"
#include "foundation/json.h"

namespace vorlyn::company {
namespace {

constexpr std::size_t kMaxTextBytes = 256;
constexpr std::size_t kMaxPlatformBytes = 32;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxStatusBytes = 32;
constexpr std::size_t kMaxLastSeenBytes = 64;
constexpr std::size_t kMaxCustomers = 1000;
constexpr std::size_t kMaxTechnicians = 1000;
constexpr std::size_t kMaxDevices = 10000;
constexpr std::size_t kRemoteIdDigits = 9;

// Each helper below fails through json::Invalid or the standard errors of json::Json::At and std::get; the
// caller turns every failure into one refusal of the whole document.

std::string Name(const json::Json& object, const char* name) { return json::Text(object, name, kMaxTextBytes, false); }

// The comparison is exact, so "Online" is refused where "online" is allowed. Code that later
// compares these texts, as Connectable does with "online", can rely on the spelling.
std::string OneOf(const json::Json& object, const char* name, std::size_t maxLen,
                  std::initializer_list<std::string_view> allowed) {
    std::string text = json::Text(object, name, maxLen, false);
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) json::Invalid();
    return text;
}

std::string Role(const json::Json& object, const char* name) {
    return OneOf(object, name, kMaxTextBytes, {"administrator", "technician"});
}

// std::get throws unless the value is a JSON boolean, so neither 1 nor "true" passes for a flag.
bool Flag(const json::Json& object, const char* name) { return std::get<bool>(object.At(name)); }

// Returns a reference into the document, which must outlive its use. The count is checked here,
// before the readers below reserve memory by it.
const json::Array& List(const json::Json& object, const char* name, std::size_t maxCount) {
    const auto& list = std::get<json::Array>(object.At(name));
    if (list.size() > maxCount) json::Invalid();
    return list;
}

// Used for comparing only; the directory keeps the viewer's e-mail as it was sent.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Accepts exactly nine ASCII digits that are not all zero: "012345678" passes, while "12345678" is
// one digit short. The ID stays text, so leading zeros survive.
bool ValidRemoteId(std::string_view remoteId) {
    return remoteId.size() == kRemoteIdDigits && remoteId != "000000000" &&
           std::all_of(remoteId.begin(), remoteId.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ReadViewer(const json::Json& viewer, std::string_view email, Directory& directory) {
    directory.viewerId = json::Id(viewer, "id");
    directory.viewerEmail = Name(viewer, "email");
    directory.viewerRole = Role(viewer, "role");
    // A workspace issued for another account is refused; the viewer's e-mail is never empty, so neither is a
    // matching signed-in one.
    if (AsciiLower(email) != AsciiLower(directory.viewerEmail)) json::Invalid();
}

void ReadCustomers(const json::Array& list, Directory& directory) {
    std::unordered_set<std::string> ids;
    ids.reserve(list.size());
    directory.customers.reserve(list.size());
    for (const json::Json& element : list) {
        Customer customer{json::Id(element, "id"), Name(element, "name")};
        // insert reports false for an ID already seen, which refuses the document. The set takes
        // its own copy of the ID, so the move below does not disturb it.
        if (!ids.insert(customer.id).second) json::Invalid();
        directory.customers.push_back(std::move(customer));
    }
}

void ReadTechnicians(const json::Array& list, Directory& directory) {
    std::unordered_set<std::string> ids;
    ids.reserve(list.size());
    directory.technicians.reserve(list.size());
    for (const json::Json& element : list) {
        Technician technician{json::Id(element, "id"), Name(element, "name"), Name(element, "email"),
                              Role(element, "role"),
                              OneOf(element, "status", kMaxTextBytes, {"active", "invited", "disabled"})};
        if (!ids.insert(technician.id).second) json::Invalid();
        directory.technicians.push_back(std::move(technician));
    }
}

// Needs directory.customers filled already, since each device must name a customer from it; run
// before ReadCustomers, it would refuse any device.
void ReadDevices(const json::Array& list, Directory& directory) {
    std::unordered_set<std::string> customerIds;
    customerIds.reserve(directory.customers.size());
    for (const Customer& customer : directory.customers) customerIds.insert(customer.id);

    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> remoteIds;
    ids.reserve(list.size());
    remoteIds.reserve(list.size());
    directory.devices.reserve(list.size());
    for (const json::Json& element : list) {
        Device device;
        device.id = json::Id(element, "id");
        device.customerId = json::Id(element, "customerId");
        device.name = Name(element, "name");
        // The limit only caps the length; ValidRemoteId below demands the full nine digits.
        device.remoteId = json::Text(element, "remoteId", kRemoteIdDigits, false);
        device.platform = json::Text(element, "platform", kMaxPlatformBytes, false);
        device.version = json::Text(element, "version", kMaxVersionBytes, true);
        device.status = OneOf(element, "status", kMaxStatusBytes, {"online", "offline", "unknown"});
        device.lastSeenAt = json::Text(element, "lastSeenAt", kMaxLastSeenBytes, true);
        device.canConnect = Flag(element, "canConnect");
        // Device IDs and remote IDs must each be unique across the whole list, not just within one
        // customer, so a remote ID stands for at most one device of the workspace.
        if (!customerIds.contains(device.customerId) || !ids.insert(device.id).second ||
            !ValidRemoteId(device.remoteId) || !remoteIds.insert(device.remoteId).second) {
            json::Invalid();
        }
        directory.devices.push_back(std::move(device));
    }
}

Directory ReadWorkspace(const std::string& body, std::string_view email) {
    json::Reader reader{body.data(), body.size()};
    const json::Json root = reader.Read();
    // The version must be the JSON integer 1; a 2 or the text "1" is refused before anything else
    // is read.
    if (std::get<long long>(root.At("schemaVersion")) != 1) json::Invalid();

    Directory directory;
    const json::Json& company = root.At("company");
    directory.companyId = json::Id(company, "id");
    directory.companyName = Name(company, "name");

    ReadViewer(root.At("viewer"), email, directory);

    const json::Json& permissions = root.At("permissions");
    directory.viewTechnicians = Flag(permissions, "viewTechnicians");
    directory.manageCompany = Flag(permissions, "manageCompany");
    // Compares with the role stored by ReadViewer, which must therefore run earlier. The rule goes
    // one way: an administrator without manageCompany is accepted.
    if (directory.manageCompany && directory.viewerRole != "administrator") json::Invalid();

    // All three counts are checked before any element is converted, so an oversized device list
    // fails without the customers being read first.
    const json::Array& customers = List(root, "customers", kMaxCustomers);
    const json::Array& technicians = List(root, "technicians", kMaxTechnicians);
    const json::Array& devices = List(root, "devices", kMaxDevices);
    // An empty list is fine with or without the permission; a single technician without it refuses
    // the document.
    if (!technicians.empty() && !directory.viewTechnicians) json::Invalid();

    ReadCustomers(customers, directory);
    ReadTechnicians(technicians, directory);
    ReadDevices(devices, directory);
    return directory;
}

}  // namespace

Result DecodeResponse(const HttpResponse& response, std::string_view email) {
    // The body is ignored for every status but 200. Statuses without a case of their own, such as
    // 500 or a redirect's 302, count as a failed fetch.
    switch (response.status) {
        case 200:
            break;
        case 204:
            return Result{kNoCompany, {}};
        case 401:
            return Result{kSignInRejected, {}};
        case 403:
            return Result{kTechnicianRefused, {}};
        case 404:
        case 501:
        case 503:
            return Result{kDirectoryUnavailable, {}};
        default:
            return Result{kFetchFailed, {}};
    }
    try {
        return Result{kDecoded, ReadWorkspace(response.body, email)};
    } catch (...) {
        // Catches standard exceptions as well as json::Invalid, so a missing member or a wrong
        // type ends here too. The partly filled Directory was local to ReadWorkspace and is gone
        // by now.
        return Result{kInvalidWorkspace, {}};
    }
}

}  // namespace vorlyn::company
