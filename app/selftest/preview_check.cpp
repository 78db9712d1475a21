#include "app/selftest/preview_check.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vorlyn::selftest {

namespace {

// The one check the self-test's own test asks to fail, to see the failure reported; empty for none.
bool BrokenForTesting(std::string_view text) {
    const char* broken = std::getenv("VORLYN_CALLS_PREVIEW_BREAK_RULE");
    return broken != nullptr && text == broken;
}

}  // namespace

void Check(bool holds, std::string_view text) {
    if (holds && !BrokenForTesting(text)) return;
    const std::string message(text);
    std::fprintf(stderr, "Calls fixture failed: %s\n", message.c_str());
    throw std::runtime_error(message);
}

}  // namespace vorlyn::selftest
