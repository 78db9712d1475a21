/*
 * Converts chat lines to and from the bytes of a history file. Writing goes from EncodeLines to
 * SealFile, which encrypts first and then authenticates the result; OpenFile goes the other way,
 * checking size, magic and MAC before it decrypts and hands the plaintext to DecodeLines. Both
 * directions share the offsets and the split of the key, so a change to one must be matched in the
 * other.
 */
#include "calls/supportchat/chat_history_file.h"

#include <algorithm>
#include <string>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::supportchat::history {

namespace {

constexpr std::size_t kIvOffset = kFileMagic.size();
constexpr std::size_t kCiphertextOffset = kIvOffset + kIvSize;

std::span<const std::uint8_t, platform::kAesCbcKeySize> CipherKey(KeyView key) {
    return key.first<platform::kAesCbcKeySize>();
}

// Takes the bytes after the cipher key, so encryption and authentication never share key material.
std::span<const std::uint8_t> MacKey(KeyView key) { return key.last<kHistoryKeySize - platform::kAesCbcKeySize>(); }

std::span<const std::uint8_t> Utf8(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A length-prefixed field; false when it is too long or runs past the end.
bool ReadField(ByteReader& reader, std::string& out) {
    const std::uint32_t length = reader.U32();
    // The length is checked before anything is taken, so a damaged value such as 4,000,000,000 is
    // refused as a number; 65536 still passes.
    if (!reader.Ok() || length > kMaxFieldBytes) return false;
    const auto bytes = reader.Take(length);
    if (!reader.Ok()) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeLines(std::span<const Line> lines) {
    std::vector<std::uint8_t> plaintext;
    ByteWriter writer(plaintext);
    // A single line from "Al" saying "Hi" takes 4 bytes of count and 1 + 8 + 4 + 2 + 4 + 2 for the
    // record, 25 in all.
    writer.U32(static_cast<std::uint32_t>(lines.size()));
    for (const Line& line : lines) {
        writer.U8(line.outgoing != 0 ? 1 : 0).U64(line.id);
        writer.U32(static_cast<std::uint32_t>(line.sender.size())).Bytes(Utf8(line.sender));
        writer.U32(static_cast<std::uint32_t>(line.text.size())).Bytes(Utf8(line.text));
    }
    return plaintext;
}

std::vector<Line> DecodeLines(std::span<const std::uint8_t> plaintext) {
    std::vector<Line> lines;
    ByteReader reader(plaintext);
    // The stored count is only an upper bound; the loop also ends once the reader has run out.
    const std::uint32_t count = std::min(reader.U32(), kMaxRecords);
    for (std::uint32_t i = 0; i < count && reader.Ok(); ++i) {
        Line line;
        line.outgoing = reader.U8() != 0 ? 1 : 0;
        line.id = reader.U64();
        // A line is added only after both fields were read, so a half-read record is dropped
        // whole.
        if (!reader.Ok() || !ReadField(reader, line.sender) || !ReadField(reader, line.text)) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::uint8_t> SealFile(KeyView key, std::span<const std::uint8_t, kIvSize> iv,
                                   std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> ciphertext;
    if (!platform::Aes256CbcEncrypt(CipherKey(key), iv, plaintext, ciphertext)) return {};
    std::vector<std::uint8_t> file;
    file.reserve(kMinFileSize + ciphertext.size());
    ByteWriter(file).Bytes(kFileMagic).Bytes(iv).Bytes(ciphertext);
    platform::Sha256Digest mac{};
    // Computed before the MAC is appended, so the span covers exactly IV and ciphertext. A 25-byte
    // plaintext is padded to 32, which makes a file of 4 + 16 + 32 + 32 = 84 bytes.
    if (!platform::HmacSha256(MacKey(key), std::span(file).subspan(kIvOffset), mac)) return {};
    ByteWriter(file).Bytes(mac);
    return file;
}

OpenResult OpenFile(KeyView key, std::span<const std::uint8_t> file, std::vector<Line>& lines) {
    lines.clear();
    // The size check has to come first: below 52 bytes the unsigned subtractions further down
    // would wrap.
    if (file.size() < kMinFileSize || file.size() > kMaxFileSize ||
        !std::ranges::equal(file.first(kFileMagic.size()), kFileMagic)) {
        return OpenResult::Foreign;
    }
    // The same range SealFile authenticated: in an 84-byte file, 48 bytes from offset 4.
    const auto authenticated = file.subspan(kIvOffset, file.size() - kIvOffset - kMacSize);
    platform::Sha256Digest mac{};
    // A MAC that cannot be computed counts as a mismatch, so decryption is never reached without a
    // match.
    if (!platform::HmacSha256(MacKey(key), authenticated, mac) ||
        !platform::ConstantTimeEqual(mac, file.last(kMacSize))) {
        return OpenResult::Tampered;
    }
    const auto iv = file.subspan<kIvOffset, kIvSize>();
    const auto ciphertext = file.subspan(kCiphertextOffset, file.size() - kCiphertextOffset - kMacSize);
    std::vector<std::uint8_t> plaintext;
    if (!platform::Aes256CbcDecrypt(CipherKey(key), iv, ciphertext, plaintext)) return OpenResult::Undecryptable;
    lines = DecodeLines(plaintext);
    platform::SecureWipe(plaintext);
    return OpenResult::Opened;
}

}  // namespace vorlyn::supportchat::history
