/*
 * Turns the records of the opening exchange into fixed byte layouts and back, and reads the tags
 * of the session stream that follows. The Encode methods write the tag and then the fields in the
 * order in which the matching Decode reads them, so the two must change together. Decoding checks
 * the tag alone; field values come back as they arrived. ReadSessionMagic is the part that reads
 * from the channel itself, and it also deals with a password record that arrives late.
 */
#include "net/opening_records.h"

#include <utility>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/logger.h"
#include "net/secure_channel.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn {

namespace {

// The callers pass spans of at least 8 bytes, so the four tag bytes are there to read.
bool HasTag(std::span<const std::uint8_t> bytes, std::uint32_t tag) { return ByteReader(bytes).U32() == tag; }

// The longest prefix of at most `cap` bytes that does not end inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return text;
    // text[end] is the first byte to be dropped; while it is a continuation byte the cut moves
    // back to the start of its character. With cap 192 and a three-byte character in bytes
    // 190-192, the cut goes from 192 to 190 and the whole character is left out.
    std::size_t end = cap;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void Append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

AuthHello::Bytes AuthHello::Encode() const {
    Bytes bytes{};
    // 4 tag bytes, four single bytes and a 4-byte build number fill the 12 bytes of kSize.
    SpanWriter(bytes).U32(kTagAuth).U8(authRequired).U8(capabilities).U8(platform).U8(approvalAvailable).U32(build);
    return bytes;
}

// The password header and the verdict use the same "AUTH" tag, so the tag does not tell the three
// apart; the reader must know from the direction and the point in the exchange which one is due.
std::optional<AuthHello> AuthHello::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    ByteReader in(bytes.subspan<kTagSize>());
    AuthHello hello;
    hello.authRequired = in.U8();
    hello.capabilities = in.U8();
    hello.platform = in.U8();
    hello.approvalAvailable = in.U8();
    hello.build = in.U32();
    return hello;
}

HostCheckRecord::Bytes HostCheckRecord::Encode() const {
    Bytes bytes{};
    SpanWriter(bytes).U32(kTagHostCheck).U32(deviceId);
    return bytes;
}

std::optional<HostCheckRecord> HostCheckRecord::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagHostCheck)) return std::nullopt;
    return HostCheckRecord{ByteReader(bytes.subspan<kTagSize>()).U32()};
}

IdentityHeader::Bytes IdentityHeader::Encode() const {
    Bytes bytes{};
    SpanWriter(bytes).U32(kTagIdentity).U16(nameLength).U16(organisationLength).U32(purpose);
    return bytes;
}

// The lengths may be anything up to 65535 here. Whoever reads the texts has to hold them to
// kMaxIdentityTextBytes first.
std::optional<IdentityHeader> IdentityHeader::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagIdentity)) return std::nullopt;
    ByteReader in(bytes.subspan<kTagSize>());
    IdentityHeader header;
    header.nameLength = in.U16();
    header.organisationLength = in.U16();
    header.purpose = in.U32();
    return header;
}

AuthPasswordHeader::Bytes AuthPasswordHeader::Encode() const {
    Bytes bytes{};
    SpanWriter(bytes).U32(kTagAuth).U32(length);
    return bytes;
}

// `length` is likewise unchecked here and needs comparing with kMaxPasswordBytes before the
// password is read.
std::optional<AuthPasswordHeader> AuthPasswordHeader::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    return AuthPasswordHeader{ByteReader(bytes.subspan<kTagSize>()).U32()};
}

AuthVerdict::Bytes AuthVerdict::Encode() const {
    Bytes bytes{};
    SpanWriter(bytes).U32(kTagAuth).U8(accepted).U8(reason).U8(viewOnly).U8(flags);
    return bytes;
}

// `reason` stays a raw byte and may lie outside the AuthReason values.
std::optional<AuthVerdict> AuthVerdict::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    ByteReader in(bytes.subspan<kTagSize>());
    AuthVerdict verdict;
    verdict.accepted = in.U8();
    verdict.reason = in.U8();
    verdict.viewOnly = in.U8();
    verdict.flags = in.U8();
    return verdict;
}

std::vector<std::uint8_t> EncodeIdentityRecord(std::string_view name, std::string_view organisation,
                                               std::uint32_t purpose) {
    name = CutAtCharacter(name, kMaxIdentityTextBytes);
    organisation = CutAtCharacter(organisation, kMaxIdentityTextBytes);
    // The lengths are taken after the cut, so they match the bytes appended below and, at 192 or
    // less, fit 16 bits. A 5-byte name and a 3-byte organisation make a 20-byte record.
    const IdentityHeader header{static_cast<std::uint16_t>(name.size()),
                                static_cast<std::uint16_t>(organisation.size()), purpose};
    std::vector<std::uint8_t> record;
    record.reserve(IdentityHeader::kSize + name.size() + organisation.size());
    Append(record, header.Encode());
    Append(record, name);
    Append(record, organisation);
    return record;
}

std::vector<std::uint8_t> EncodePasswordRecord(std::string_view password) {
    // Too long a password is refused, not cut, since a cut one would be a different password. An
    // empty password still gives the 8-byte header, so an empty result means refusal.
    if (password.size() > kMaxPasswordBytes) return {};
    std::vector<std::uint8_t> record;
    // With the full size reserved, the appends do not reallocate and leave no stray copy of the
    // password in freed memory.
    record.reserve(AuthPasswordHeader::kSize + password.size());
    Append(record, AuthPasswordHeader{static_cast<std::uint32_t>(password.size())}.Encode());
    Append(record, password);
    return record;
}

namespace sessionauth {

namespace {

bool ReadTag(int fd, std::uint32_t& magic) {
    std::array<std::uint8_t, kTagSize> tag{};
    if (!ChannelRecvAll(fd, tag.data(), tag.size())) return false;
    magic = ByteReader(tag).U32();
    return true;
}

}  // namespace

bool ReadSessionMagic(int fd, bool& drainLatePassword, std::uint32_t& magic) {
    // Cleared before the first read, so the allowance covers just the next record, whatever it is.
    // If another tag comes first, a later password record ends the session.
    const bool drain = std::exchange(drainLatePassword, false);
    if (!ReadTag(fd, magic)) return false;
    if (magic != kTagAuth) return true;
    if (!drain) return false;  // a password record inside an authorised session ends it

    std::array<std::uint8_t, 4> lengthField{};
    if (!ChannelRecvAll(fd, lengthField.data(), lengthField.size())) return false;
    const std::uint32_t length = ByteReader(lengthField).U32();
    // The buffer below holds exactly the cap: 256 bytes fit, 257 end the session before anything
    // is written to it.
    if (length > kMaxPasswordBytes) return false;
    std::array<std::uint8_t, kMaxPasswordBytes> password{};
    const bool received = ChannelRecvAll(fd, password.data(), length);
    // Wiped before the result is looked at, so a partly received password goes too.
    platform::SecureWipe(password);
    if (!received) return false;
    common::Logger::GetCoreLogger()->info(
        "[AUTH] Drained an in-flight password after local approval; continuing the approved session.");
    // The caller gets the tag of the record after the password. A second password record in a row
    // ends the session.
    return ReadTag(fd, magic) && magic != kTagAuth;
}

}  // namespace sessionauth

}  // namespace vorlyn
