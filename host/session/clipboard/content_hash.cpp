/*
 * Computes 64-bit FNV-1a hashes of raw bytes and of text. Text is decoded one code point at a time
 * and fed to the hash as UTF-16 units, low byte first, so equal text hashes the same whichever of
 * the two encodings a side holds. Empty input of either kind yields kOffsetBasis.
 */
#include "host/session/clipboard/content_hash.h"

namespace vorlyn {

namespace {

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kPrime = 0x100000001b3;

struct Fnv1a {
    std::uint64_t value = kOffsetBasis;

    void Add(std::uint8_t byte) {
        // XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1; the
        // product wraps modulo 2^64.
        value ^= byte;
        value *= kPrime;
    }
    void AddUnit(char16_t unit) {
        Add(static_cast<std::uint8_t>(unit & 0xFF));
        Add(static_cast<std::uint8_t>(unit >> 8));
    }
};

// The code point at the front of `text` and its length in bytes; length 0 for a malformed sequence (overlong,
// surrogate, beyond U+10FFFF or cut short).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text) {
    // Reads the first byte unchecked, so `text` must not be empty.
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

}  // namespace

std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes) {
    Fnv1a hash;
    for (const std::uint8_t byte : bytes) hash.Add(byte);
    return hash.value;
}

std::optional<std::uint64_t> TextContentHash(std::string_view utf8) {
    Fnv1a hash;
    while (!utf8.empty()) {
        const auto [c, length] = DecodeUtf8(utf8);
        if (length == 0) return std::nullopt;
        utf8.remove_prefix(length);
        if (c < 0x10000) {
            hash.AddUnit(static_cast<char16_t>(c));
        } else {
            // U+1F600 gives v = 0xF600, hence the units 0xD83D and 0xDE00.
            const char32_t v = c - 0x10000;
            hash.AddUnit(static_cast<char16_t>(0xD800 + (v >> 10)));
            hash.AddUnit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return hash.value;
}

}  // namespace vorlyn
