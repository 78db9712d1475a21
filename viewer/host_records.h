#pragma once

#include <cstdint>

#include "host/session/stream/record_reader.h"

namespace vorlyn {

// Logs why a host record ends the session: an unknown tag (the stream is out of step, which the
// activity log hears too) or a length beyond its record's limit (the record's own line, when it
// has one). A failed read logs nothing here.
void ReportHostRecordFault(std::uint32_t magic, const stream::RecordError& error);

// Reads past the rest of one host session-stream record whose 4-byte tag has been read: the fixed
// header, then the payload its length fields announce, checked against the record's limits before
// a byte of it is read. False when the session must end: an unknown tag (the stream has no length
// prefix to skip it by), a length out of bounds, or a failed read; each is reported as above.
bool SkipHostRecord(int fd, std::uint32_t magic);

}  // namespace vorlyn
