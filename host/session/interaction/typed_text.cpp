/*
 * Turns the clipboard's UTF-8 into bounded UTF-16 and cuts that into short pieces for typing.
 * Decoding is strict for each sequence but forgiving for the text as a whole: a bad byte is passed
 * over and the rest still comes through.
 */
#include "host/session/interaction/typed_text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "host/session/clipboard/clipboard_sync.h"

namespace vorlyn {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One code point from the front of `bytes`; 0 bytes used for a malformed sequence (which the caller skips).
std::pair<char32_t, std::size_t> DecodeOne(std::span<const std::uint8_t> bytes) {
    // Needs at least one byte; the caller's loop condition sees to that.
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
        // The smallest value that needs this length. It rejects overlong forms: C0 80 decodes to
        // 0, which is below 0x80.
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC, the euro sign.
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

}  // namespace

std::u16string Utf8ToUtf16Bounded(std::span<const std::uint8_t> utf8, std::size_t maxUnits) {
    std::u16string text;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto [c, used] = DecodeOne(utf8.subspan(at));
        if (used == 0) {
            // Only one byte is skipped, so a good character right behind a broken start survives:
            // E2 41 yields "A".
            ++at;
            continue;
        }
        at += used;
        const std::size_t units = c >= 0x10000 ? 2 : 1;
        // Ends the whole conversion: with one unit left, a character needing two stops it, even if
        // a shorter one follows.
        if (text.size() + units > maxUnits) break;
        if (units == 1) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            const char32_t v = c - 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return text;
}

// The pieces are views into `text`, so its storage must outlive them.
std::vector<std::u16string_view> TypingPieces(std::u16string_view text) {
    std::vector<std::u16string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = std::min(kTypedPieceUnits, text.size() - at);
        const std::size_t end = at + length;
        // With a pair at units 15 and 16, the first piece gets 15 units and the second starts with
        // the whole pair. The `length > 1` test keeps a piece from shrinking to nothing, which
        // would stall the loop.
        if (length > 1 && end < text.size() && IsHighSurrogate(text[end - 1]) && IsLowSurrogate(text[end])) --length;
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

std::optional<std::u16string> ClipboardTextForTyping() {
    const std::optional<std::string> clipboard = ClipboardSync::Instance().LocalText();
    if (!clipboard) return std::nullopt;
    std::u16string text = Utf8ToUtf16Bounded(
        {reinterpret_cast<const std::uint8_t*>(clipboard->data()), clipboard->size()}, kMaxTypedUnits);
    // Also the result for a clipboard holding nothing but malformed bytes.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace vorlyn
