/*
 * Writes and reads the host's notice record as three consecutive 32-bit fields, the tag first.
 */
#include "host/session/stream/notice_record.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {

NoticeRecordBytes EncodeNoticeRecord(const NoticeRecord& notice) {
    NoticeRecordBytes bytes{};
    SpanWriter(bytes).U32(kTagNotice).U32(notice.code).U32(notice.value);
    return bytes;
}

std::optional<NoticeRecord> ParseNoticeRecord(std::span<const std::uint8_t> bytes) {
    // An exact match, not a minimum: 13 bytes are refused as well as 11, and the reads below
    // cannot run short.
    if (bytes.size() != kNoticeRecordBytes) return std::nullopt;
    ByteReader in(bytes);
    if (in.U32() != kTagNotice) return std::nullopt;
    NoticeRecord notice;
    notice.code = in.U32();
    notice.value = in.U32();
    return notice;
}

}  // namespace vorlyn::stream
