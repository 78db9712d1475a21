#pragma once

// org.freedesktop.login1: the manager's Inhibit, seat0 and its active session.

#include "tools/fake_system_bus/fake_state.h"

namespace vorlyn::fakebus {

// Adds the objects to `bus`; a negative errno when that failed.
int AddLoginObjects(sd_bus* bus, FakeState& state);

}  // namespace vorlyn::fakebus
