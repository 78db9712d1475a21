#pragma once

// org.freedesktop.PolicyKit1: the authority's CheckAuthorization, answering from the folder's control
// file ("approve", "deny", "dismiss" or "approve-interactive"; a missing file denies).

#include "tools/fake_system_bus/fake_state.h"

namespace vorlyn::fakebus {

// Adds the authority to `bus`; a negative errno when that failed.
int AddPolkitAuthority(sd_bus* bus, FakeState& state);

}  // namespace vorlyn::fakebus
