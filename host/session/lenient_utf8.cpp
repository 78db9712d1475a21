/*
 * Walks the text once, taking the length of each sequence from its lead byte and checking the
 * bytes behind it before accepting the value. Every step appends one character, a replacement
 * where decoding failed.
 */
#include "host/session/lenient_utf8.h"

#include <algorithm>
#include <cstdint>

namespace vorlyn {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The number of continuation bytes a lead byte announces and its payload bits; -1 for no lead byte.
int ContinuationBytes(std::uint8_t lead, char32_t& value) {
    if (lead < 0x80) {
        value = lead;
        return 0;
    }
    if ((lead & 0xE0) == 0xC0) {
        value = lead & 0x1F;
        return 1;
    }
    if ((lead & 0xF0) == 0xE0) {
        value = lead & 0x0F;
        return 2;
    }
    if ((lead & 0xF8) == 0xF0) {
        value = lead & 0x07;
        return 3;
    }
    // Reached by stray continuation bytes (80 to BF) and by F8 to FF.
    return -1;
}

}  // namespace

std::wstring LenientUtf8ToWide(std::string_view text) {
    std::wstring out;
    // Enough for any input, since each character appended uses up at least one byte.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t value = 0;
        const int more = ContinuationBytes(static_cast<std::uint8_t>(text[i]), value);
        if (more < 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Keeps the reads below inside the text when the last sequence is cut short.
        const std::size_t available = std::min(static_cast<std::size_t>(more), text.size() - i - 1);
        bool wellFormed = true;
        for (std::size_t k = 1; k <= available; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                wellFormed = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (!wellFormed) {
            out.push_back(kReplacement);
            // Steps past the lead byte only, so the byte that broke the sequence is decoded
            // afresh: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        if (available < static_cast<std::size_t>(more)) {
            out.push_back(kReplacement);  // cut off by the end of the text
            // The bytes left were all checked as continuations above, so E2 82 at the end gives
            // one replacement instead of two.
            break;
        }
        const bool character = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        // wchar_t has 32 bits on Linux, so a character beyond U+FFFF fits in one element.
        out.push_back(character ? static_cast<wchar_t>(value) : kReplacement);
        i += static_cast<std::size_t>(more) + 1;
    }
    return out;
}

}  // namespace vorlyn
