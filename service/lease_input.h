#pragma once

// The inputs of the lease actions, read whole with the strict JSON reader before anything is applied: an
// input that is not an object of exactly the action's members, each of its kind, is refused as a whole.

#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::service {

// "claim": {"background":bool}.
struct ClaimInput {
    bool background = false;
};

// "release": {"lease":text}; "login-peer" and "recovery-peer" add "peer" (1 to 128 bytes without control
// bytes). The token is not bounded here: the envelope bounds the input, and a token of another length is
// simply not the lease's.
struct HeldInput {
    HeldInput() = default;
    HeldInput(HeldInput&&) = default;
    HeldInput& operator=(HeldInput&&) = default;
    ~HeldInput();  // wipes the token

    std::string lease;
    std::string peer;
};

// "pulse": {"lease":text,"active":integer,"screen":bool,"input":bool,"online":bool}, in any order.
struct PulseInput {
    PulseInput() = default;
    PulseInput(PulseInput&&) = default;
    PulseInput& operator=(PulseInput&&) = default;
    ~PulseInput();  // wipes the token

    std::string lease;
    long long active = 0;
    bool screen = false;
    bool input = false;
    bool online = false;
};

std::optional<ClaimInput> ReadClaimInput(std::string_view text);
std::optional<HeldInput> ReadHeldInput(std::string_view text, bool withPeer);
std::optional<PulseInput> ReadPulseInput(std::string_view text);

}  // namespace vorlyn::service
