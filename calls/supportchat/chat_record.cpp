#include "calls/supportchat/chat_record.h"

#include <string>

#include "calls/supportchat/chat_text.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::chatwire {

std::vector<std::uint8_t> Encode(Kind kind, std::uint64_t id, std::string_view text) {
    const std::string body = kind == Kind::Message ? supportchat::CutUtf8(text, supportchat::kMaxMessageBytes) : "";
    std::vector<std::uint8_t> record(stream::kChatHeaderBytes + body.size());
    SpanWriter(record)
        .U32(stream::kTagChat)
        .U16(0)  // support chat has no member id
        .U16(static_cast<std::uint16_t>(kind))
        .U32(static_cast<std::uint32_t>(body.size()))
        .U64(id)
        .Bytes({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    return record;
}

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

}  // namespace vorlyn::chatwire
