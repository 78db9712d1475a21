#pragma once

// A parsed JSON value written back as text without white space, so that a part of one document can be
// handed to a reader of its own.

#include <string>

#include "foundation/json.h"

namespace vorlyn::json {

// Appends `value`: members in the object's (byte) order, strings through Quote (foundation/json_quote.h).
void AppendCompact(std::string& out, const Json& value);

}  // namespace vorlyn::json
