// libFuzzer target: the per-user managed host's decision over its two stored items. The first byte says
// which items were found or failed and whether the marker is there; the rest is split at the first NUL into
// the state's and the policy's bytes. Whatever fails blocks access; a decoded state is a valid one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "managed/managed_host_storage.h"

namespace {

using namespace vorlyn::managedhost;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find('\0');
    ReadResult state{(flags & 1) != 0, (flags & 2) != 0, std::string(rest.substr(0, split))};
    ReadResult policy{(flags & 4) != 0, (flags & 8) != 0,
                      split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1))};
    const bool marker = (flags & 16) != 0;

    const Loaded loaded = Decide(state, policy, marker);
    if (loaded.failed) {
        Require(loaded.blocked && !loaded.state);
        return 0;
    }
    Require(!state.failed && !policy.failed);
    Require(loaded.state.has_value() == state.found);
    if (loaded.state) Require(vorlyn::enrollment::ValidState(*loaded.state));
    if (marker || (policy.found && policy.text == "blocked")) Require(loaded.blocked);
    if (policy.found) Require(policy.text == "allowed" || policy.text == "blocked");
    return 0;
}
