/*
 * Checks the fixed header of the password file and returns views of its two parts. Nothing is
 * copied, so the caller's buffer must outlive the result.
 */
#include "app/user_password_file.h"

#include <algorithm>
#include <array>

namespace vorlyn::app {

namespace {

constexpr std::array<std::uint8_t, 4> kTag = {'A', 'U', 'T', 'H'};
constexpr std::uint32_t kPartBytes = 32;
constexpr std::size_t kHeaderBytes = 12;

// Needs at least four bytes. Each is widened before its shift, so a high last byte cannot reach a
// sign bit.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<UserPasswordParts> ParseUserPasswordFile(std::span<const std::uint8_t> bytes) {
    // The length is tested first: the later tests read the first 12 bytes and rely on it.
    if (bytes.size() != kUserPasswordFileBytes || !std::equal(kTag.begin(), kTag.end(), bytes.begin()) ||
        LittleEndian32(bytes.subspan(4, 4)) != kPartBytes || LittleEndian32(bytes.subspan(8, 4)) != kPartBytes) {
        return std::nullopt;
    }
    // The salt is bytes 12 to 43 and the verifier 44 to 75, which ends exactly at the 76 checked
    // above.
    return UserPasswordParts{.salt = bytes.subspan(kHeaderBytes, kPartBytes),
                             .verifier = bytes.subspan(kHeaderBytes + kPartBytes, kPartBytes)};
}

}  // namespace vorlyn::app
