#include "foundation/display_text.h"

#include <cstdint>

namespace vorlyn {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of `text` from `at`, which it advances; U+FFFD for a byte that starts no valid sequence.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    if (lead < 0x80) return lead;
    std::size_t more = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t i = 0; i < more; ++i) {
        if (at >= text.size()) return kReplacement;
        const auto next = static_cast<std::uint8_t>(text[at]);
        if ((next & 0xC0) != 0x80) return kReplacement;
        value = (value << 6) | (next & 0x3F);
        ++at;
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
    return value;
}

bool IsLineSpace(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

void AppendUtf8(std::u32string_view from, std::string& to) {
    for (const char32_t c : from) {
        if (c < 0x80) {
            to += static_cast<char>(c);
        } else if (c < 0x800) {
            to += static_cast<char>(0xC0 | (c >> 6));
            to += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            to += static_cast<char>(0xE0 | (c >> 12));
            to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            to += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            to += static_cast<char>(0xF0 | (c >> 18));
            to += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            to += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            to += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

std::string DisplayText(std::string_view text, std::size_t maxChars) {
    std::u32string kept;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = NextCodePoint(text, at);
        if (IsLineSpace(c)) c = ' ';
        if (IsRefusedNameCharacter(c)) continue;
        kept += c;
    }
    const std::size_t first = kept.find_first_not_of(U' ');
    if (first == std::u32string::npos) return {};
    kept = kept.substr(first, kept.find_last_not_of(U' ') - first + 1);
    if (maxChars == 0) return {};
    if (kept.size() > maxChars) {
        kept.resize(maxChars - 1);
        kept += U'\u2026';
    }
    std::string shown;
    AppendUtf8(kept, shown);
    return shown;
}

std::size_t RefusedNameCharacterBytes(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t at = 0;
    return IsRefusedNameCharacter(NextCodePoint(text, at)) ? at : 0;
}

bool HoldsRefusedNameCharacter(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (IsRefusedNameCharacter(NextCodePoint(text, at))) return true;
    }
    return false;
}

}  // namespace vorlyn
