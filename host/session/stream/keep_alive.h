#pragma once

// "KEEP": four bytes, the tag alone. The host sends it when it has had nothing else to send for a while, so that
// the viewer's inactivity watchdog sees traffic; the viewer does nothing else with it and never sends one (the
// host's upstream reader does not know the tag).

#include <array>
#include <cstdint>

#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {

using KeepAliveRecordBytes = std::array<std::uint8_t, kKeepAliveBytes>;

constexpr KeepAliveRecordBytes KeepAliveRecord() {
    KeepAliveRecordBytes bytes{};
    SpanWriter(bytes).U32(kTagKeepAlive);
    return bytes;
}

}  // namespace vorlyn::stream
