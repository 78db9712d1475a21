#pragma once

// One notice channel per live host connection: how host-wide code tells a viewer that its session
// ends without knowing the connection itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn {

// Writes one whole record on the connection, under its send mutex and with the refusals of
// SendAllBytes; false when nothing or not everything was written.
using NoticeSend = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

class NoticeChannel {
public:
    NoticeChannel(int socket, NoticeSend send) : socket_(socket), send_(std::move(send)) {}
    NoticeChannel(const NoticeChannel&) = delete;
    NoticeChannel& operator=(const NoticeChannel&) = delete;

    int Socket() const { return socket_; }
    // Sends under the channel's own mutex; false once the channel is closed or without a function.
    bool Send(const std::uint8_t* bytes, std::size_t length);
    // Clears the open flag and destroys the send function; waits for a send under way.
    void Close();

private:
    const int socket_;
    vorlyn::Mutex mutex_;
    bool open_ VORLYN_GUARDED_BY(mutex_) = true;
    NoticeSend send_ VORLYN_GUARDED_BY(mutex_);
};

void RegisterNoticeChannel(std::shared_ptr<NoticeChannel> channel);
// Removes every entry of the channel, then closes it. Nothing for an empty pointer; harmless twice.
void UnregisterNoticeChannel(const std::shared_ptr<NoticeChannel>& channel);
// The registered channels, kept alive by the copy.
std::vector<std::shared_ptr<NoticeChannel>> NoticeChannels();

}  // namespace vorlyn
