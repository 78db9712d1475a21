#pragma once

// The company's workspace as the signed-in technician sees it: the records that hold it in memory, and the
// strict reading of the account server's answer into them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::company {

// What the fetch function hands over: the HTTP status (0 when refused or failed) and the body.
struct HttpResponse {
    std::int32_t status = 0;
    std::string body;
};

struct Customer {
    std::string id;
    std::string name;
};

struct Technician {
    std::string id;
    std::string name;
    std::string email;
    std::string role;    // "administrator" or "technician"
    std::string status;  // "active", "invited" or "disabled"
};

// One computer of the company.
struct Device {
    std::string id;
    std::string customerId;  // the id of one of the directory's customers
    std::string name;
    std::string remoteId;    // nine ASCII digits, not all zeros: what a connection dials
    std::string platform;
    std::string version;     // may be empty
    std::string status;      // "online", "offline" or "unknown"
    std::string lastSeenAt;  // shown unchanged, never parsed; may be empty
    bool canConnect = false;
};

struct Directory {
    std::string companyId;
    std::string companyName;
    std::string viewerId;
    std::string viewerEmail;
    std::string viewerRole;  // "administrator" or "technician"
    bool viewTechnicians = false;
    bool manageCompany = false;
    std::vector<Customer> customers;      // at most 1000, ids unique
    std::vector<Technician> technicians;  // at most 1000, ids unique; empty unless viewTechnicians
    std::vector<Device> devices;          // at most 10000, ids and remote ids unique
};

// The outcome the client keeps and the pane shows.
enum ResultStatus : std::int32_t {
    kNothingFetched = 0,
    kFirstFetch = 1,
    kDecoded = 2,
    kNoCompany = 3,
    kTechnicianRefused = 4,
    kSignInRejected = 5,
    kDirectoryUnavailable = 6,
    kFetchFailed = 7,
    kInvalidWorkspace = 8,
};

struct Result {
    std::int32_t status = kNothingFetched;
    Directory directory;  // empty unless status is kDecoded
};

// 200 decodes the body (kDecoded, or kInvalidWorkspace when any rule breaks), 204 kNoCompany, 401
// kSignInRejected, 403 kTechnicianRefused, 404/501/503 kDirectoryUnavailable, anything else kFetchFailed.
// The workspace must be issued for `email` (compared with ASCII letter case ignored). Never throws.
Result DecodeResponse(const HttpResponse& response, std::string_view email);

}  // namespace vorlyn::company
