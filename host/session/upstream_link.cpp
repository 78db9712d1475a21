/*
 * Ties a connection's socket to a source for reading and a shared sender for writing. Failed reads
 * come back as false or an empty optional, which the handlers pass up to end the connection.
 */
#include "host/session/upstream_link.h"

#include <algorithm>
#include <array>

#include "foundation/process/app_running.h"
#include "host/session/stream/notice_record.h"
#include "net/secure_channel.h"

namespace vorlyn {

UpstreamLink::UpstreamLink(HostConnectionState& connection)
    : connection_(connection),
      source_(connection.fd, ChannelRecvAll, ChannelDiscard),
      sender_(std::make_shared<ConnectionSender>(connection)) {}

bool UpstreamLink::Running() const { return g_appRunning.load() && connection_.running.load(); }

bool UpstreamLink::Read(std::span<std::uint8_t> out) { return out.empty() || source_.Read(out); }

std::optional<std::vector<std::uint8_t>> UpstreamLink::ReadPayload(std::uint64_t length) {
    return stream::ReadPayload(source_, length);
}

bool UpstreamLink::Drain(std::uint64_t length) {
    // A fixed buffer keeps memory use independent of the announced length: 20000 bytes are read as
    // 8192, 8192 and 3616. The running flags are checked before each piece, so a long drain can be
    // stopped.
    std::array<std::uint8_t, kDrainPieceBytes> piece{};
    while (length > 0) {
        if (!Running()) return false;
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
        if (!source_.Read(std::span(piece).first(now))) return false;
        length -= now;
    }
    return true;
}

bool UpstreamLink::SendNotice(std::uint32_t code, std::uint32_t value) {
    const stream::NoticeRecordBytes notice = stream::EncodeNoticeRecord({.code = code, .value = value});
    return Send(notice);
}

}  // namespace vorlyn
