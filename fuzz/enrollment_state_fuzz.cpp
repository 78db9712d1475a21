// libFuzzer target: the reading of a stored enrollment state. An accepted state is valid, keeps its members'
// limits and travels through its own JSON text unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "managed/enrollment/state.h"

namespace {

using namespace vorlyn::enrollment;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = DecodeState(text);
    if (!state) return 0;
    Require(size <= 8192);
    Require(ValidState(*state));
    Require(ValidSecret(state->hostToken) && ValidSecret(state->installationId));
    Require(state->deviceId.empty() ? CodeHash(state->deploymentCode) == state->deploymentCodeHash
                                    : state->deploymentCode.empty());
    const auto again = DecodeState(EncodeState(*state));
    Require(again.has_value() && EncodeState(*again) == EncodeState(*state));
    Require(StatusJson(*state).starts_with("{\"state\":\""));
    return 0;
}
