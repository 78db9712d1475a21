#include "net/opening_records.h"

#include <utility>

#include "foundation/logger.h"
#include "net/secure_channel.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn {

namespace {

template <std::size_t N>
void PutU32(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::size_t N>
void PutU16(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

template <std::size_t N>
std::array<std::uint8_t, N> Tagged(std::uint32_t tag) {
    std::array<std::uint8_t, N> bytes{};
    PutU32(bytes, 0, tag);
    return bytes;
}

bool HasTag(std::span<const std::uint8_t> bytes, std::uint32_t tag) { return GetU32(bytes, 0) == tag; }

// The longest prefix of at most `cap` bytes that does not end inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return text;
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
    Bytes bytes = Tagged<kSize>(kTagAuth);
    bytes[4] = authRequired;
    bytes[5] = capabilities;
    bytes[6] = platform;
    bytes[7] = approvalAvailable;
    PutU32(bytes, 8, build);
    return bytes;
}

std::optional<AuthHello> AuthHello::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    return AuthHello{bytes[4], bytes[5], bytes[6], bytes[7], GetU32(bytes, 8)};
}

HostCheckRecord::Bytes HostCheckRecord::Encode() const {
    Bytes bytes = Tagged<kSize>(kTagHostCheck);
    PutU32(bytes, 4, deviceId);
    return bytes;
}

std::optional<HostCheckRecord> HostCheckRecord::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagHostCheck)) return std::nullopt;
    return HostCheckRecord{GetU32(bytes, 4)};
}

IdentityHeader::Bytes IdentityHeader::Encode() const {
    Bytes bytes = Tagged<kSize>(kTagIdentity);
    PutU16(bytes, 4, nameLength);
    PutU16(bytes, 6, organisationLength);
    PutU32(bytes, 8, purpose);
    return bytes;
}

std::optional<IdentityHeader> IdentityHeader::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagIdentity)) return std::nullopt;
    return IdentityHeader{GetU16(bytes, 4), GetU16(bytes, 6), GetU32(bytes, 8)};
}

AuthPasswordHeader::Bytes AuthPasswordHeader::Encode() const {
    Bytes bytes = Tagged<kSize>(kTagAuth);
    PutU32(bytes, 4, length);
    return bytes;
}

std::optional<AuthPasswordHeader> AuthPasswordHeader::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    return AuthPasswordHeader{GetU32(bytes, 4)};
}

AuthVerdict::Bytes AuthVerdict::Encode() const {
    Bytes bytes = Tagged<kSize>(kTagAuth);
    bytes[4] = accepted;
    bytes[5] = reason;
    bytes[6] = viewOnly;
    bytes[7] = flags;
    return bytes;
}

std::optional<AuthVerdict> AuthVerdict::Decode(std::span<const std::uint8_t, kSize> bytes) {
    if (!HasTag(bytes, kTagAuth)) return std::nullopt;
    return AuthVerdict{bytes[4], bytes[5], bytes[6], bytes[7]};
}

std::vector<std::uint8_t> EncodeIdentityRecord(std::string_view name, std::string_view organisation,
                                               std::uint32_t purpose) {
    name = CutAtCharacter(name, kMaxIdentityTextBytes);
    organisation = CutAtCharacter(organisation, kMaxIdentityTextBytes);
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
    if (password.size() > kMaxPasswordBytes) return {};
    std::vector<std::uint8_t> record;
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
    magic = GetU32(tag, 0);
    return true;
}

}  // namespace

bool ReadSessionMagic(int fd, bool& drainLatePassword, std::uint32_t& magic) {
    const bool drain = std::exchange(drainLatePassword, false);
    if (!ReadTag(fd, magic)) return false;
    if (magic != kTagAuth) return true;
    if (!drain) return false;  // a password record inside an authorised session ends it

    std::array<std::uint8_t, 4> lengthField{};
    if (!ChannelRecvAll(fd, lengthField.data(), lengthField.size())) return false;
    const std::uint32_t length = GetU32(lengthField, 0);
    if (length > kMaxPasswordBytes) return false;
    std::array<std::uint8_t, kMaxPasswordBytes> password{};
    const bool received = ChannelRecvAll(fd, password.data(), length);
    platform::SecureWipe(password);
    if (!received) return false;
    common::Logger::GetCoreLogger()->info(
        "[AUTH] Drained an in-flight password after local approval; continuing the approved session.");
    return ReadTag(fd, magic) && magic != kTagAuth;
}

}  // namespace sessionauth

}  // namespace vorlyn
