/*
 * Skips one host record by the table of host-to-viewer kinds, and turns a failed skip into a log
 * line chosen by its fault; faults without a message of their own stay silent.
 */
#include "viewer/host_records.h"

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "net/secure_channel.h"

namespace vorlyn {

void ReportHostRecordFault(std::uint32_t magic, const stream::RecordError& error) {
    if (error.fault == stream::RecordFault::UnknownTag) {
        common::Logger::GetCoreLogger()->error(
            "[CLIENT] Unexpected magic 0x{:08X} - the stream is out of step; closing the session.", magic);
        AppendLog(L"[!] The connection lost sync and was closed.");
    } else if (error.fault == stream::RecordFault::LengthOutOfBounds && error.kind->limitLog != nullptr) {
        // The format comes from the record kind at run time, so fmt::runtime bypasses the
        // compile-time check; the length is its only argument.
        common::Logger::GetCoreLogger()->log(error.kind->limitLevel, fmt::runtime(error.kind->limitLog),
                                             error.length);
    }
}

bool SkipHostRecord(int fd, std::uint32_t magic) {
    stream::SocketRecordSource source(fd, ChannelRecvAll, ChannelDiscard);
    const auto skipped = stream::SkipRecord(stream::HostToViewerKinds(), magic, source);
    if (!skipped) ReportHostRecordFault(magic, skipped.error());
    return skipped.has_value();
}

}  // namespace vorlyn
