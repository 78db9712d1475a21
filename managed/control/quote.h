#pragma once

// The machine texts write their strings with the JSON quoting of foundation/json_quote.h.

#include "foundation/json_quote.h"

namespace vorlyn::machine {

using json::AppendQuoted;
using json::Quote;
using json::QuotedSize;

}  // namespace vorlyn::machine
