#include "net/socket_io.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

namespace vorlyn {

bool PlainSendAll(int fd, const void* data, std::size_t length) {
    return PlainSendAll(fd, {}, {static_cast<const std::uint8_t*>(data), length});
}

bool PlainSendAll(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
    std::array<iovec, 2> parts{{
        {const_cast<std::uint8_t*>(head.data()), head.size()},
        {const_cast<std::uint8_t*>(body.data()), body.size()},
    }};
    std::size_t first = head.empty() ? 1 : 0;
    while (first < parts.size() && parts[first].iov_len > 0) {
        msghdr message{};
        message.msg_iov = &parts[first];
        message.msg_iovlen = parts.size() - first;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        auto remaining = static_cast<std::size_t>(sent);
        while (first < parts.size() && remaining >= parts[first].iov_len) {
            remaining -= parts[first].iov_len;
            ++first;
        }
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + remaining;
            parts[first].iov_len -= remaining;
        }
    }
    return true;
}

bool PlainRecvAll(int fd, void* data, std::size_t length) {
    auto* cursor = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t received = ::recv(fd, cursor, length, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received == 0) errno = 0;
        if (received <= 0) return false;
        cursor += received;
        length -= static_cast<std::size_t>(received);
    }
    return true;
}

}  // namespace vorlyn
