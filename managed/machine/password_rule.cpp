/*
 * Judges a password by byte length, then control bytes, then UTF-8 form, so the scans see at most
 * 256 bytes.
 */
#include "managed/machine/password_rule.h"

#include <cstddef>

#include "foundation/utf8.h"

namespace vorlyn::machine {
namespace {

constexpr std::size_t kMinPasswordBytes = 12;
constexpr std::size_t kMaxPasswordBytes = 256;

}  // namespace

bool ValidPassword(std::string_view password) {
    // Counts bytes, not characters: four three-byte characters make 12 and pass.
    if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) return false;
    for (const char c : password) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return IsWellFormedUtf8(password);
}

}  // namespace vorlyn::machine
