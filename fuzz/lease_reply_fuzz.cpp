// libFuzzer target: the client's reading of the service's lease answers (claim, pulse, the "error" member).
// A grant always holds a well-formed lease and a record that allows it; pulse credentials keep their bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "managed/enrollment/state.h"
#include "managed/lease_reply.h"

namespace {

using namespace vorlyn::machineclient;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool Controlled(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const bool background : {false, true}) {
        if (const auto grant = ReadClaim(body, background)) {
            Require(vorlyn::enrollment::ValidSecret(grant->lease));
            Require(!background || grant->background);
        }
    }
    if (const auto pulse = ReadPulse(body)) {
        Require(pulse->salt.size() <= 64 && pulse->verifier.size() <= 64);
        Require(!Controlled(pulse->salt) && !Controlled(pulse->verifier));
    }
    (void)ReplyError(body);
    return 0;
}
