/*
 * Holds the shared list of notice channels and runs each channel's send and close under that
 * channel's own mutex. A caller registers a channel, others send through a copied list, and
 * unregistering closes the channel even for holders of an older copy.
 */
#include "host/session/registry/notice_channels.h"

namespace vorlyn {

namespace {

struct NoticeChannelList {
    vorlyn::Mutex mutex;
    std::vector<std::shared_ptr<NoticeChannel>> channels VORLYN_GUARDED_BY(mutex);
};

NoticeChannelList& g_noticeChannels() {
    static auto& list = *new NoticeChannelList;
    return list;
}

}  // namespace

bool NoticeChannel::Send(const std::uint8_t* bytes, std::size_t length) {
    vorlyn::MutexLock lock(mutex_);
    return open_ && send_ && send_(bytes, length);
}

void NoticeChannel::Close() {
    vorlyn::MutexLock lock(mutex_);
    open_ = false;
    send_ = nullptr;
}

void RegisterNoticeChannel(std::shared_ptr<NoticeChannel> channel) {
    if (!channel) return;
    auto& list = g_noticeChannels();
    vorlyn::MutexLock lock(list.mutex);
    list.channels.push_back(std::move(channel));
}

void UnregisterNoticeChannel(const std::shared_ptr<NoticeChannel>& channel) {
    if (!channel) return;
    {
        auto& list = g_noticeChannels();
        vorlyn::MutexLock lock(list.mutex);
        std::erase(list.channels, channel);
    }
    // Closed outside the list mutex, because Close can wait for a slow send and would otherwise
    // block every user of the list.
    channel->Close();
}

std::vector<std::shared_ptr<NoticeChannel>> NoticeChannels() {
    auto& list = g_noticeChannels();
    vorlyn::MutexLock lock(list.mutex);
    return list.channels;
}

}  // namespace vorlyn
