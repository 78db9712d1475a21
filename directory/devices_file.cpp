/*
 * Converts address book entries to and from a plain byte layout: magic, a format byte, a 32-bit
 * version, a count, then the records. No field carries a name, so EncodeDevicesFile and ReadEntry
 * must keep the same order. Decoding is all or nothing: the first bad length, limit or short read
 * gives an error and no entries.
 */
#include "directory/devices_file.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::addressbook {

namespace {

constexpr std::uint8_t kMagic[] = {'V', 'R', 'L', 'Y'};
// The encoder writes this version only; the older one is still accepted when reading.
constexpr std::uint32_t kVersionWithExtras = 3;
constexpr std::uint32_t kVersionWithoutExtras = 2;
// The smallest record of each version: every text empty, no tags.
constexpr std::size_t kMinRecordWithExtras = 7 * 4 + 4 + 1 + 8 + 8;
// Three text lengths, the tag count, the favorite byte and two 64-bit numbers make 33 bytes; the
// four extra texts raise that to 49.
constexpr std::size_t kMinRecordWithoutExtras = 3 * 4 + 4 + 1 + 8 + 8;

constexpr std::string_view kInvalidFormat = "Invalid encrypted address book format";
constexpr std::string_view kCorrupted = "Corrupted address book payload";

// Callers get the same code and category for every decoding failure; only the message tells a
// wrong header from damaged content.
std::unexpected<common::Error> Failure(std::string_view message) {
    return common::Fail(common::ErrorCode::InvalidInput, message, common::ErrorCategory::Security);
}

// The length counts bytes, not characters, and no terminator is written, so a text may hold any
// byte.
void PutText(ByteWriter& out, const std::string& text) {
    out.U32(static_cast<std::uint32_t>(text.size()));
    out.Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A text within the length limit; false when it is longer or runs past the end.
bool ReadText(ByteReader& in, std::string& text) {
    const std::uint32_t length = in.U32();
    // The limit is checked before any bytes are taken or copied, so a damaged length cannot cause
    // a huge allocation.
    if (!in.Ok() || length > kMaxFileTextBytes) return false;
    const auto bytes = in.Take(length);
    if (!in.Ok()) return false;
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

// Without extras the four extra texts stay empty. On failure the entry may be half filled;
// DecodeDevicesFile then drops the whole list.
bool ReadEntry(ByteReader& in, bool withExtras, AddressBookEntry& entry) {
    if (!ReadText(in, entry.deviceId) || !ReadText(in, entry.displayName)) return false;
    if (withExtras) {
        for (std::string* text : {&entry.extraText1, &entry.extraText2, &entry.extraText3, &entry.extraText4}) {
            if (!ReadText(in, *text)) return false;
        }
    }
    if (!ReadText(in, entry.detail)) return false;
    const std::uint32_t tagCount = in.U32();
    if (!in.Ok() || tagCount > kMaxFileTags) return false;
    // Every tag takes at least its length field.
    entry.tags.reserve(std::min<std::size_t>(tagCount, in.Remaining() / 4));
    for (std::uint32_t i = 0; i < tagCount; ++i) {
        if (!ReadText(in, entry.tags.emplace_back())) return false;
    }
    // Any non-zero byte reads as true, while the encoder writes 1.
    entry.favorite = in.U8() != 0;
    entry.lastConnected = in.U64();
    entry.revision = in.U64();
    // One check at the end covers the three fixed-size reads above.
    return in.Ok();
}

}  // namespace

std::vector<std::uint8_t> EncodeDevicesFile(std::span<const AddressBookEntry> entries) {
    std::vector<std::uint8_t> bytes;
    // Only a size estimate to save reallocations; longer texts or tags make the vector grow.
    bytes.reserve(16 + 48 * entries.size());
    ByteWriter out(bytes);
    out.Bytes(kMagic).U8(kVersionWithExtras).U32(kVersionWithExtras).U32(static_cast<std::uint32_t>(entries.size()));
    for (const AddressBookEntry& entry : entries) {
        for (const std::string* text : {&entry.deviceId, &entry.displayName, &entry.extraText1, &entry.extraText2,
                                        &entry.extraText3, &entry.extraText4, &entry.detail}) {
            PutText(out, *text);
        }
        out.U32(static_cast<std::uint32_t>(entry.tags.size()));
        for (const std::string& tag : entry.tags) PutText(out, tag);
        out.U8(entry.favorite ? 1 : 0).U64(entry.lastConnected).U64(entry.revision);
    }
    return bytes;
}

std::expected<std::vector<AddressBookEntry>, common::Error> DecodeDevicesFile(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    if (!in.Match(kMagic)) return Failure(kInvalidFormat);
    const std::uint8_t format = in.U8();
    // A wrong magic or format byte reports an invalid format; from here on, errors report a
    // corrupted payload.
    if (!in.Ok() || (format != kVersionWithExtras && format != kVersionWithoutExtras)) return Failure(kInvalidFormat);

    const std::uint32_t version = in.U32();
    if (!in.Ok() || (version != kVersionWithExtras && version != kVersionWithoutExtras)) return Failure(kCorrupted);
    const std::uint32_t count = in.U32();
    if (!in.Ok() || count > kMaxFileEntries) return Failure(kCorrupted);

    // The 32-bit version, not the format byte, decides which record layout is read.
    const bool withExtras = version == kVersionWithExtras;
    const std::size_t minRecord = withExtras ? kMinRecordWithExtras : kMinRecordWithoutExtras;
    std::vector<AddressBookEntry> entries;
    // The count is only a claim, so the reservation is bounded by what the remaining bytes could
    // hold: a count of 1000 with 490 bytes left reserves 10 entries at 49 bytes each.
    entries.reserve(std::min<std::size_t>(count, in.Remaining() / minRecord));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ReadEntry(in, withExtras, entries.emplace_back())) return Failure(kCorrupted);
    }
    return entries;
}

}  // namespace vorlyn::addressbook
