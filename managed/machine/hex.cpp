/*
 * Converts between raw bytes and lower-case hexadecimal and draws random secrets in that form.
 * Bytes and Random report failure as an empty string, which Bytes also returns for empty input, so
 * callers check the size.
 */
#include <array>
#include <cstdint>

#include "managed/machine/record.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::machine {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative, and shifting it would index before the digit table.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

std::string Bytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return {};
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = Nibble(hex[2 * i]);
        const int low = Nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            // Bytes decoded before the bad digit may belong to a secret.
            platform::SecureWipe(out.data(), out.size());
            return {};
        }
        // For "af" the nibbles are 10 and 15, giving 10 * 16 + 15 = 175.
        out[i] = static_cast<char>(high << 4 | low);
    }
    return out;
}

std::string Random() {
    std::array<std::uint8_t, 32> bytes{};
    std::string hex;
    if (platform::RandomBytes(bytes)) hex = Hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    platform::SecureWipe(bytes);
    return hex;
}

}  // namespace vorlyn::machine
