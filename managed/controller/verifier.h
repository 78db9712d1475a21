#pragma once

#include <string_view>

#include "managed/machine/record.h"

namespace vorlyn::machine {

// A fresh salt and the verifier of `password` into `record`; false (the record unchanged) when the random
// generator or the derivation fails.
bool SetVerifier(Record& record, std::string_view password);

}  // namespace vorlyn::machine
