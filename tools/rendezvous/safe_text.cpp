#include "tools/rendezvous/safe_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/crypto/random.h"

namespace vorlyn::rendezvous {

namespace {

bool IsSafeByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

}  // namespace

bool IsSafeToken(std::string_view text) {
    return !text.empty() && text.size() <= kMaxTokenBytes && std::ranges::all_of(text, IsSafeByte);
}

std::string RandomHex(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::uint8_t> random(bytes);
    if (!platform::RandomBytes(random)) return {};
    std::string text;
    text.reserve(bytes * 2);
    for (const std::uint8_t byte : random) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace vorlyn::rendezvous
