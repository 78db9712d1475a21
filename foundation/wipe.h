#pragma once

// Zeroing of texts that held secrets before they are dropped.

#include <string>

#include "foundation/json.h"

namespace vorlyn::common {

// Overwrites every byte `text` owns (its spare capacity too) with zeros and leaves it empty.
void WipeText(std::string& text);

}  // namespace vorlyn::common

namespace vorlyn::json {

// Wipes every string of a parsed value, member names included, before the value is dropped.
void WipeJson(Json& value);

}  // namespace vorlyn::json
