#pragma once

// Zeroing of the texts a decoded enrollment passed through: the host token and the deployment code are
// secrets.

#include <string>

#include "foundation/wipe.h"
#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {

using common::WipeText;
using json::WipeJson;

// Wipes every string of `state`.
void WipeState(State& state);

}  // namespace vorlyn::enrollment
