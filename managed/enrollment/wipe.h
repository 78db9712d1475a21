#pragma once

// Zeroing of the texts a decoded enrollment passed through: the host token and the deployment code are
// secrets.

#include <string>

#include "foundation/json.h"
#include "managed/enrollment/state.h"

namespace vorlyn::enrollment {

// Overwrites every byte `text` owns (its spare capacity too) with zeros and leaves it empty.
void WipeText(std::string& text);

// Wipes every string of a parsed value, member names included, before the value is dropped.
void WipeJson(json::Json& value);

// Wipes every string of `state`.
void WipeState(State& state);

}  // namespace vorlyn::enrollment
