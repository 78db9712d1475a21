#pragma once

// The self-test's checks: a condition with a fixed text that ends the run when it does not hold.

#include <string_view>

namespace vorlyn::selftest {

// Writes "Calls fixture failed: <text>" to standard error and throws the text as a std::runtime_error unless
// `holds`. A check named by VORLYN_CALLS_PREVIEW_BREAK_RULE fails whatever it finds (for the self-test's own test).
void Check(bool holds, std::string_view text);

}  // namespace vorlyn::selftest
