/*
 * Normalizes and checks typed device IDs as plain bytes, without shared state. Cleaning and
 * checking are separate steps: IsStorableDeviceId changes nothing, so a pasted tab is refused
 * unless CleanDeviceId ran first. It relies on IsUtf8 for the encoding before it looks for control
 * characters.
 */
#include "directory/device_target.h"

#include <cstdint>

namespace vorlyn {

namespace {

// Tab to carriage return are the consecutive codes 9 to 13. Unlike isspace, this does not depend
// on the locale.
bool IsCWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string CleanDeviceId(std::string_view id) {
    std::string cleaned;
    cleaned.reserve(id.size());
    for (const char c : id) {
        if (!IsCWhiteSpace(c)) cleaned += c;
    }
    return cleaned;
}

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        // The lowest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused
        // as overlong.
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool IsStorableDeviceId(std::string_view id) {
    if (id.empty() || !IsUtf8(id)) return false;
    // Bytes can be tested singly because in valid UTF-8 a byte below 0x80 is a whole character and
    // C2 is only ever a lead byte.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(id[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < id.size() && static_cast<std::uint8_t>(id[i + 1]) <= 0x9F) return false;
    }
    return true;
}

}  // namespace vorlyn
