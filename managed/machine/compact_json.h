#pragma once

// A parsed JSON value written back as text without white space, so that a part of one document can be
// handed to a reader of its own.

#include <string>

#include "foundation/json.h"

namespace vorlyn::machine {

// Appends `value`: members in the object's (byte) order, strings through the machine texts' quoting.
void AppendCompact(std::string& out, const json::Json& value);

}  // namespace vorlyn::machine
