/*
 * Sends the restart notice once per notice channel, remembering served channels by weak pointer so
 * that the list doesn't keep a closed connection's channel alive.
 */
#include "tools/lan_peer/restart_offer.h"

#include <algorithm>

#include "host/session/stream/notice_record.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn::lanpeer {

namespace {

// The restart offer's notice: version 1 in the low byte, Safe Mode available in bit 0 of the second.
constexpr std::uint32_t kNoticeRestartOffered = 11;
constexpr std::uint32_t kOfferVersion1WithSafeMode = 0x0101;

}  // namespace

void RestartOffer::OfferToNewViewers() {
    // Drops ended connections first, which keeps the list from growing over a long run.
    std::erase_if(offered_, [](const std::weak_ptr<NoticeChannel>& channel) { return channel.expired(); });
    for (const std::shared_ptr<NoticeChannel>& channel : NoticeChannels()) {
        const bool known = std::any_of(offered_.begin(), offered_.end(), [&channel](const auto& offered) {
            return offered.lock() == channel;
        });
        if (known) continue;
        // Recorded before the send, so a channel whose send fails is not offered again and gets no
        // report.
        offered_.push_back(channel);
        const stream::NoticeRecordBytes offer =
            stream::EncodeNoticeRecord({.code = kNoticeRestartOffered, .value = kOfferVersion1WithSafeMode});
        if (channel->Send(offer.data(), offer.size())) Report("restart-offered");
    }
}

}  // namespace vorlyn::lanpeer
