/*
 * Decodes UTF-8 leniently into a wide string: malformed input never fails but yields replacement
 * characters, and a null pointer gives an empty string.
 */
#include "calls/wire/call_text.h"

namespace vorlyn::hostcall {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// How many continuation bytes `lead` announces and the payload bits it carries; 0 continuations for ASCII, -1 for a
// byte that starts no sequence.
struct Lead {
    int continuations = -1;
    char32_t bits = 0;
};

Lead ReadLead(std::uint8_t lead) {
    if (lead < 0x80) return {0, lead};
    if ((lead & 0xE0) == 0xC0) return {1, static_cast<char32_t>(lead & 0x1F)};
    if ((lead & 0xF0) == 0xE0) return {2, static_cast<char32_t>(lead & 0x0F)};
    if ((lead & 0xF8) == 0xF0) return {3, static_cast<char32_t>(lead & 0x07)};
    return {};
}

}  // namespace

std::wstring FromUtf8(const std::uint8_t* bytes, std::size_t length) {
    std::wstring out;
    if (bytes == nullptr) return out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const Lead lead = ReadLead(bytes[i]);
        const auto continuations = static_cast<std::size_t>(lead.continuations);
        // A lead of -1 is ruled out before its converted count matters. The strict comparison
        // keeps the last continuation byte inside the input.
        bool whole = lead.continuations >= 0 && continuations < length - i;
        char32_t value = lead.bits;
        for (std::size_t k = 1; whole && k <= continuations; ++k) {
            whole = (bytes[i + k] & 0xC0) == 0x80;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        out.push_back(whole ? static_cast<wchar_t>(value) : kReplacement);
        // A broken sequence advances by one byte only, so valid text after it survives: E2 82 41
        // gives two replacement characters and then "A".
        i += whole ? continuations + 1 : 1;
    }
    return out;
}

}  // namespace vorlyn::hostcall
