#pragma once

#include "foundation/wipe.h"

namespace vorlyn::machine {

using common::WipeText;
using json::WipeJson;

}  // namespace vorlyn::machine
