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

// The HTTP statuses with which the server refuses an enrolment or heartbeat.
bool IsRefusal(std::uint32_t status);

// The request body of an enrolment (the state has no device id yet) or heartbeat; nothing is checked.
std::string RequestBody(const State& state, const Facts& facts);

// One request and its answer; `state` changes only on acceptance and on a refusal (see exchange.cpp).
Outcome Exchange(State& state, const Facts& facts, const Transport& transport, const Save& save);

// A refusal body boiled down to its kind, one recognised reason and the request fields it names.
RejectionDetails InspectRejection(std::string_view body);

// The support summary of a refusal body: at most eight (key, text) messages of the server, each
// redacted of every secret and identifier the state and facts hold, of hexadecimal runs and of long
// token-like words. {"messages":[],"format":"too_large"} above 8192 bytes, {"messages":[],
// "format":"unavailable"} for a body that cannot be read.
std::string DiagnosticSummary(std::string_view body, const State& state, const Facts& facts);

}  // namespace vorlyn::enrollment
