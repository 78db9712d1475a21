/*
 * Builds the failure sentences of the disk layer and converts paths to the bytes the system
 * expects. It also decides which file names can be carried as wide text and come back unchanged.
 */
#include "filexfer/fx_disk_failure.h"

#include <cstring>

#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "platform/files/error_codes.h"

namespace vorlyn::fx::disk {

Failure FromErrno(std::wstring_view prefix, std::wstring_view path, int error) {
    char buffer[256];
    // The GNU form returns the message, which may lie outside `buffer`, so the returned pointer is
    // the one to read.
    const char* message = ::strerror_r(error, buffer, sizeof buffer);
    std::wstring text(prefix);
    text += L" ";
    text += LeafName(path);
    text += L": ";
    text += FromUtf8(std::string_view(message));
    return Failure{platform::files::Win32CodeFor(error), std::move(text)};
}

std::string Native(std::wstring_view path) { return ToUtf8(path); }

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        char32_t least = 0;
        // `least` is the smallest value that needs this many bytes. E2 82 AC gives 0x20AC and
        // passes; C0 AF gives 0x2F, below 0x80, and is refused as overlong.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Must come before the loop, which would otherwise read past the end of a sequence cut
        // short.
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace vorlyn::fx::disk
