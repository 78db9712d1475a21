#pragma once

// The machine status text that every controller answer but the password actions carries.

#include <optional>
#include <string>
#include <string_view>

#include "managed/machine/record.h"

namespace vorlyn::machine {

inline constexpr std::string_view kStorageUnavailableBody = R"({"error":"machine_storage_unavailable"})";

struct StatusFacts {
    bool platformKnown = false;      // company registration is available
    bool contractConfirmed = false;  // the account server's contract is the production one
    bool accessBlocked = false;      // the effective access block
};

// The status object without white space, members in their fixed order.
std::string StatusJson(const std::optional<Record>& stored, const StatusFacts& facts);

// Inserts `member` ("name":value) as the first member of the object text `body`.
void InsertFirstMember(std::string& body, std::string_view member);

// Whether the object text `body` already begins with an "error" member.
bool StartsWithError(std::string_view body);

}  // namespace vorlyn::machine
