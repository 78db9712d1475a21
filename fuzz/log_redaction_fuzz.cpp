// libFuzzer target: the log redaction filter over any bytes of a log tail. Every position gives a value start
// at or after it (or none), and a secret planted on a line of its own after the input is always replaced,
// whatever came before it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/log_redaction.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const std::size_t start = vorlyn::logredact::detail::SecretValueStart(text, i);
        Require(start >= text.size() || start > i);
    }
    std::string planted(text);
    planted += "\npassword=QzQzQz9";
    const std::string out = vorlyn::logredact::RedactSecrets(planted);
    Require(out.ends_with("\npassword=[REDACTED]"));
    return 0;
}
