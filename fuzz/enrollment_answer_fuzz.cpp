// libFuzzer target: the exchange's reading of the account server's answer, refusals included. The first
// byte picks the status and whether the machine is registered; the rest is the body. An accepted answer
// leaves a valid state without its code; a refusal leaves a blocked state with valid details.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "managed/enrollment/exchange.h"

namespace {

using namespace vorlyn::enrollment;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

State Pending() {
    State state;
    state.installationId = std::string(64, 'a');
    state.remoteId = "012345678";
    state.identityFingerprint = std::string(64, 'b');
    state.hostToken = std::string(64, 'c');
    state.deploymentCode = std::string(64, 'd');
    state.deploymentCodeHash = CodeHash(state.deploymentCode);
    return state;
}

State Registered() {
    State state = Pending();
    state.deploymentCode.clear();
    state.deviceId = "dev-1";
    state.companyId = "company:7";
    state.customerId = "Customer_9";
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::array<std::uint32_t, 8> kStatuses = {200, 201, 401, 403, 409, 410, 422, 500};
    const std::uint32_t status = kStatuses[data[0] % kStatuses.size()];
    const bool registered = (data[0] & 0x80) != 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    State state = registered ? Registered() : Pending();
    const Facts facts{.name = "desk", .version = "1", .unattendedConfigured = false, .serviceReady = true,
                      .platform = "Linux"};
    const Transport transport = [&](bool, const std::string&, const std::string&) { return Response{status, body}; };
    const Outcome outcome = Exchange(state, facts, transport, [](const State&) { return true; });
    if (outcome == Outcome::Accepted) {
        Require(ValidState(state) && !state.deviceId.empty() && state.deploymentCode.empty());
        Require(state.installationId == std::string(64, 'a') && state.rejectionHttpStatus == 0);
    }
    if (outcome == Outcome::Refused) {
        Require(state.blocked && IsRefusal(state.rejectionHttpStatus));
        Require(ValidRejectionDetails(state.rejectionDetails));
    }
    Require(ValidRejectionDetails(InspectRejection(body)));
    return 0;
}
