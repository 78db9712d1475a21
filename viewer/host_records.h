#pragma once

#include <cstdint>

namespace vorlyn {

// Reads past the rest of one host session-stream record whose 4-byte tag has been read: the fixed
// header, then the payload its length fields announce, checked against the record's limits before
// a byte of it is read. For records this viewer does not act on yet. False when the session must
// end: an unknown tag (the stream has no length prefix to skip it by), a length out of bounds, or
// a failed read; each logs why.
bool SkipHostRecord(int fd, std::uint32_t magic);

}  // namespace vorlyn
