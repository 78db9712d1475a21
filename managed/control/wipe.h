#pragma once

#include <string>

#include "foundation/json.h"

namespace vorlyn::machine {

// Overwrites every byte `text` owns (its spare capacity too) with zeros and leaves it empty.
void WipeText(std::string& text);

// Wipes every string of a parsed value, member names included, before the value is dropped.
void WipeJson(json::Json& value);

}  // namespace vorlyn::machine
