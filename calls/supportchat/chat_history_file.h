#pragma once

// The chat history file: "VYCH", a 16-byte IV, the lines encrypted with AES-256-CBC (PKCS#7) and an
// HMAC-SHA256 over IV and ciphertext. The 64-byte history key holds the cipher key, then the MAC key.
// Plaintext: a u32 count, then per line outgoing u8, id u64, sender (u32 length, UTF-8) and text (the
// same), all little-endian. Delivery states and dividers are not stored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat::history {

inline constexpr std::array<std::uint8_t, 4> kFileMagic = {'V', 'Y', 'C', 'H'};
inline constexpr std::size_t kHistoryKeySize = 64;
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kMacSize = 32;
// Magic, IV and MAC; shorter files are not history files.
inline constexpr std::size_t kMinFileSize = kFileMagic.size() + kIvSize + kMacSize;
// Larger files are not read (and not written): 2000 lines of the longest messages fit many times over.
inline constexpr std::size_t kMaxFileSize = 16u << 20;
inline constexpr std::uint32_t kMaxRecords = 100000;
inline constexpr std::uint32_t kMaxFieldBytes = 65536;

using KeyView = std::span<const std::uint8_t, kHistoryKeySize>;

// The plaintext of `lines`, in order.
std::vector<std::uint8_t> EncodeLines(std::span<const Line> lines);
// The records of a plaintext: at most kMaxRecords, ending at the first record that runs past the end or
// has a field longer than kMaxFieldBytes; the records before it stay. Any non-zero `outgoing` reads as 1.
std::vector<Line> DecodeLines(std::span<const std::uint8_t> plaintext);

// The whole file for `plaintext` under `key` with the given IV; empty if encryption fails.
std::vector<std::uint8_t> SealFile(KeyView key, std::span<const std::uint8_t, kIvSize> iv,
                                   std::span<const std::uint8_t> plaintext);

enum class OpenResult {
    Opened,
    Foreign,        // too short, too long or not starting with the magic
    Tampered,       // the MAC does not match: damaged, altered or written under another key
    Undecryptable,  // authentic but not a valid ciphertext
};

// Checks a whole file under `key` (the MAC in constant time, before anything is decrypted) and gives its
// lines in `lines` when it opens.
OpenResult OpenFile(KeyView key, std::span<const std::uint8_t> file, std::vector<Line>& lines);

}  // namespace vorlyn::supportchat::history
