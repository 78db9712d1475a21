#include "net/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace vorlyn {

namespace {

using Clock = std::chrono::steady_clock;

// The socket's receive timeout; zero when it has none or it cannot be read.
Clock::duration ReceiveTimeout(int fd) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) != 0) return Clock::duration::zero();
    return std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec);
}

// Waits until the socket has something to report (bytes, end of stream or an error), at most until
// `deadline` and for at most `idleLimit` (zero: no limit). False with errno set when it has not.
bool WaitReadable(int fd, ReceiveDeadline deadline, Clock::duration idleLimit) {
    const Clock::time_point start = Clock::now();
    const bool idleFirst = idleLimit > Clock::duration::zero() && idleLimit < deadline - start;
    const Clock::time_point until = idleFirst ? start + idleLimit : deadline;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            errno = idleFirst ? EAGAIN : ETIMEDOUT;
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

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

bool PlainRecvAllBefore(int fd, void* data, std::size_t length, ReceiveDeadline deadline) {
    const Clock::duration idleLimit = ReceiveTimeout(fd);
    auto* cursor = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        if (!WaitReadable(fd, deadline, idleLimit)) return false;
        const ssize_t received = ::recv(fd, cursor, length, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (received == 0) errno = 0;
        if (received <= 0) return false;
        cursor += received;
        length -= static_cast<std::size_t>(received);
    }
    return true;
}

}  // namespace vorlyn
