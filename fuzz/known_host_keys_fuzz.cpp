// libFuzzer target: the reader of the trusted host keys file, over one whole file. Accepted entries are at most the
// file's bound, each a 9-digit ID with a well-formed key, and come back unchanged when written and read again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/known_host_keys_file.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto keys = vorlyn::ParseKnownHostKeys(text);
    Require(keys.size() <= vorlyn::kKnownHostKeysMaxEntries);
    for (const auto& [id, key] : keys) Require(id < 1000000000u && vorlyn::IsHostKeyText(key));
    Require(vorlyn::ParseKnownHostKeys(vorlyn::FormatKnownHostKeys(keys)) == keys);
    return 0;
}
