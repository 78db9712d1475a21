// libFuzzer target: the machine service's reading of the host-lease actions' inputs (claim, release and
// the peer actions, pulse). An accepted input keeps the limits its reader promises.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/lease_input.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace vorlyn::service;
    (void)ReadClaimInput(text);
    (void)ReadHeldInput(text, false);
    if (const auto held = ReadHeldInput(text, true)) {
        Require(!held->peer.empty() && held->peer.size() <= 128);
        for (const char c : held->peer) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    (void)ReadPulseInput(text);
    return 0;
}
