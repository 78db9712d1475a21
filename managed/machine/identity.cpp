/*
 * Derives two public names from a device key, both from the same SHA-256 digest: the whole digest
 * as the fingerprint, and its first four bytes as a short decimal ID. The same key therefore gives
 * the same names each time.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "managed/control/wipe.h"
#include "managed/machine/record.h"
#include "platform/crypto/hash.h"

namespace vorlyn::machine {

namespace {

// SHA-256 of the key's 32 bytes; the decoded key is wiped.
std::optional<platform::Sha256Digest> KeyDigest(std::string_view keyHex) {
    std::string key = Bytes(keyHex);
    std::optional<platform::Sha256Digest> digest;
    // Malformed hexadecimal decodes to an empty string and fails here too.
    if (key.size() == 32) {
        digest.emplace();
        if (!platform::Sha256({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, *digest)) digest.reset();
    }
    WipeText(key);
    return digest;
}

// The Luhn check digit of n: from the least significant digit on, every other digit doubled.
unsigned LuhnDigit(std::uint32_t n) {
    unsigned sum = 0;
    // For 12345678 the digits from the right add 7+7+3+5+8+3+4+1 = 38, so the check digit is 2.
    for (bool doubled = true; n != 0; n /= 10, doubled = !doubled) {
        unsigned digit = n % 10;
        if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
    }
    // The outer remainder turns 10 into 0 when the sum is already a multiple of ten.
    return (10 - sum % 10) % 10;
}

}  // namespace

std::string Fingerprint(std::string_view keyHex) {
    const auto digest = KeyDigest(keyHex);
    if (!digest) return {};
    return Hex({reinterpret_cast<const char*>(digest->data()), digest->size()});
}

std::string RemoteId(std::string_view keyHex) {
    const auto digest = KeyDigest(keyHex);
    if (!digest) return {};
    const std::uint32_t v = std::uint32_t{(*digest)[0]} | std::uint32_t{(*digest)[1]} << 8 |
                            std::uint32_t{(*digest)[2]} << 16 | std::uint32_t{(*digest)[3]} << 24;
    // Keeps n between 10000000 and 99999999, so it has eight digits without padding. For v =
    // 2345678, n is 12345678 and the ID is 123456782.
    const std::uint32_t n = v % 90000000 + 10000000;
    return std::to_string(std::uint64_t{n} * 10 + LuhnDigit(n));
}

}  // namespace vorlyn::machine
