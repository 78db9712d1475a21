#pragma once

// One enrolment or heartbeat with the account server, through an injected transport and save function.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {

// What the machine says about itself with every enrolment and heartbeat.
struct Facts {
    std::string name;  // host name
    std::string version;
    bool unattendedConfigured = false;
    bool serviceReady = false;
    std::string platform;
};

// The transport's answer: the HTTP status (0 for no answer) and the body.
struct Response {
    std::uint32_t status = 0;
    std::string body;
};

enum class Outcome : int { Accepted = 0, Unavailable = 1, Refused = 2, Invalid = 3, StorageFailed = 4 };

using Transport = std::function<Response(bool enrol, const std::string& token, const std::string& body)>;
using Save = std::function<bool(const State&)>;

// One request and its answer; `state` changes only when the exchange says so.
Outcome Exchange(State& state, const Facts& facts, const Transport& transport, const Save& save);

// The support summary of a refusal body, with server texts redacted.
std::string DiagnosticSummary(std::string_view body, const State& state, const Facts& facts);

}  // namespace vorlyn::enrollment
