#pragma once

#include <cstdint>

namespace vorlyn::lanpeer {

// From the host's start on, this installation answers for `id` (registration, discovery and the host check)
// while its channels show its own key: the squatter a viewer must stop.
void ClaimDeviceId(std::uint32_t id);
// Applies a claimed ID after the device identity was loaded; nothing without one.
void ApplyClaimedDeviceId();

// Reports each host-key question as "host-key question ID"; with `trust`, trusts the key as a person would
// and reports "host-key trusted".
void AnswerHostKeyQuestions(bool trust);

}  // namespace vorlyn::lanpeer
