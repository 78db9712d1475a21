/*
 * Packs chat messages and notices into byte records and unpacks received ones, refusing those that
 * break the format. Both encoders build through one helper, so header layout and length field are
 * the same for support and meeting chat. On the way in, the header is checked against the text
 * first, and each reader then applies its own rules for sender, kind and text. Nothing here keeps
 * state between calls.
 */
#include "calls/supportchat/chat_record.h"

#include <string>

#include "calls/supportchat/chat_text.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::chatwire {

namespace {

using common::ErrorCode;

// Must name the highest kind: ReadSupport takes kinds 0 to 3 and refuses 4 as unknown.
constexpr std::uint16_t kLastKind = static_cast<std::uint16_t>(Kind::Seen);

// The vector is sized up front and filled in field order, 4 + 2 + 2 + 4 + 8 = 20 header bytes,
// then the text: "hi" gives 22 bytes with a length field of 2.
std::vector<std::uint8_t> Record(std::uint16_t sender, Kind kind, std::uint64_t id, std::string_view text) {
    std::vector<std::uint8_t> record(stream::kChatHeaderBytes + text.size());
    SpanWriter(record)
        .U32(stream::kTagChat)
        .U16(sender)
        .U16(static_cast<std::uint16_t>(kind))
        .U32(static_cast<std::uint32_t>(text.size()))
        .U64(id)
        .Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return record;
}

struct Fields {
    std::uint16_t sender = 0;
    std::uint16_t kind = 0;
    std::uint64_t id = 0;
};

// The header's fields once its size, tag and length field agree with the text behind it.
std::expected<Fields, common::Error> ReadHeader(std::span<const std::uint8_t> header, std::size_t textBytes) {
    // Checked first, so that the reads below stay inside the span.
    if (header.size() != stream::kChatHeaderBytes) return common::Fail(ErrorCode::InvalidInput, "chat header size");
    ByteReader in(header);
    if (in.U32() != stream::kTagChat) return common::Fail(ErrorCode::InvalidInput, "not a chat record");
    Fields fields;
    fields.sender = in.U16();
    fields.kind = in.U16();
    if (in.U32() != textBytes) return common::Fail(ErrorCode::InvalidInput, "chat text length differs");
    fields.id = in.U64();
    return fields;
}

// Counts bytes, not characters: 1 to 2048 pass.
std::expected<void, common::Error> CheckMessageText(std::size_t textBytes) {
    if (textBytes == 0) return common::Fail(ErrorCode::InvalidInput, "empty chat message");
    if (textBytes > supportchat::kMaxMessageBytes) return common::Fail(ErrorCode::InvalidInput, "chat message too long");
    return {};
}

std::string Text(std::span<const std::uint8_t> text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> Encode(Kind kind, std::uint64_t id, std::string_view text) {
    // A three-byte character starting at byte 2047 would cross the 2048 limit, so 2047 bytes are
    // kept. Text given with a notice is dropped, since ReadSupport refuses notices that carry any.
    const std::string body = kind == Kind::Message ? supportchat::CutUtf8(text, supportchat::kMaxMessageBytes) : "";
    return Record(0, kind, id, body);  // support chat has no member id
}

std::expected<std::vector<std::uint8_t>, common::Error> EncodeMeeting(std::uint16_t sender, std::uint64_t id,
                                                                      std::string_view text) {
    if (auto checked = CheckMessageText(text.size()); !checked) return std::unexpected(std::move(checked.error()));
    return Record(sender, Kind::Message, id, text);
}

// Checks neither tag nor length; ReadSupport and ReadMeeting do that.
Header DecodeHeader(std::span<const std::uint8_t> header) {
    ByteReader in(header);
    in.Skip(4);  // the tag
    Header decoded;
    decoded.member = in.U16();
    decoded.kind = in.U16();
    in.Skip(4);  // the text's length
    decoded.id = in.U64();
    return decoded;
}

std::expected<SupportRecord, common::Error> ReadSupport(std::span<const std::uint8_t> header,
                                                        std::span<const std::uint8_t> text) {
    const auto fields = ReadHeader(header, text.size());
    if (!fields) return std::unexpected(fields.error());
    if (fields->sender != 0) return common::Fail(ErrorCode::InvalidInput, "support chat from a meeting member");
    // Tested before the cast, so that the cast yields a named kind.
    if (fields->kind > kLastKind) return common::Fail(ErrorCode::InvalidInput, "unknown chat kind");
    const auto kind = static_cast<Kind>(fields->kind);
    if (kind == Kind::Message) {
        if (auto checked = CheckMessageText(text.size()); !checked) return std::unexpected(std::move(checked.error()));
    } else if (!text.empty()) {
        return common::Fail(ErrorCode::InvalidInput, "chat notice with text");
    }
    return SupportRecord{.kind = kind, .id = fields->id, .text = Text(text)};
}

std::expected<MeetingRecord, common::Error> ReadMeeting(std::span<const std::uint8_t> header,
                                                        std::span<const std::uint8_t> text) {
    const auto fields = ReadHeader(header, text.size());
    if (!fields) return std::unexpected(fields.error());
    if (fields->kind != static_cast<std::uint16_t>(Kind::Message)) {
        return common::Fail(ErrorCode::InvalidInput, "meeting chat carries messages only");
    }
    if (auto checked = CheckMessageText(text.size()); !checked) return std::unexpected(std::move(checked.error()));
    // Integer division drops the milliseconds: 1700000000999 becomes 1700000000.
    return MeetingRecord{.sender = fields->sender, .id = fields->id, .timeSeconds = fields->id / 1000,
                         .text = Text(text)};
}

}  // namespace vorlyn::chatwire
