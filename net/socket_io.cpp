/*
 * Moves bytes over a stream socket in two modes that share the same loops' logic: blocking calls
 * without a time limit, and calls bounded by an absolute deadline. The bounded ones try the socket
 * first without blocking and go to WaitReady only when it has nothing to give or no room, so bytes
 * that flow at once are moved without looking at the clock. Public sends all end up in
 * SendGathered, where the optional deadline picks the mode. A false result may follow a partial
 * transfer whose size is not reported, so the caller cannot resume the stream at a known position.
 */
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
#include <optional>
#include <vector>

namespace vorlyn {

namespace {

using Clock = std::chrono::steady_clock;

// The socket's SO_RCVTIMEO or SO_SNDTIMEO; zero when it has none or it cannot be read.
Clock::duration SocketTimeout(int fd, int option) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    // Zero means no limit to WaitReady, so a failed query leaves only the deadline in force.
    if (::getsockopt(fd, SOL_SOCKET, option, &timeout, &size) != 0) return Clock::duration::zero();
    return std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec);
}

// Waits until the socket reports `events` (or end of stream or an error, which the next call
// reports), at most until `deadline` and for at most `idleLimit` (zero: no limit). False with errno
// ETIMEDOUT (deadline) or EAGAIN (idle limit) when it has not.
bool WaitReady(int fd, short events, SocketDeadline deadline, Clock::duration idleLimit) {
    const Clock::time_point start = Clock::now();
    // The idle limit counts from this call, the deadline from the whole exchange. With a 5 s limit
    // and 12 s in all, waits beginning at 0 s and 4 s may each last 5 s, but one beginning at 8 s
    // ends after 4 s with ETIMEDOUT. A deadline already past makes the difference negative and so
    // wins too.
    const bool idleFirst = idleLimit > Clock::duration::zero() && idleLimit < deadline - start;
    const Clock::time_point until = idleFirst ? start + idleLimit : deadline;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            errno = idleFirst ? EAGAIN : ETIMEDOUT;
            return false;
        }
        // Rounding up matters: with 0.4 ms left, rounding down would poll with 0 and spin until
        // the time is over. The cap keeps a far deadline within poll's int argument; the loop then
        // simply polls again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Without a deadline every send blocks and the first that returns 0 or less ends the loop; with one
// the sends do not block, and the waits between them end at the deadline.
bool SendGathered(int fd, std::span<const std::span<const std::uint8_t>> spans, std::optional<SocketDeadline> deadline) {
    // These entries are private copies that the loop shortens as bytes leave; the caller's spans
    // and bytes stay untouched.
    std::vector<iovec> parts;
    parts.reserve(spans.size());
    for (const auto part : spans) {
        // Empty spans are dropped because a message of no bytes makes sendmsg return 0, which
        // counts as failure below. With nothing but empty spans the loop is skipped and the result
        // is true.
        if (!part.empty()) parts.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
    }
    // The socket's own send timeout has no effect on calls that do not block, so it is read here
    // and applied by WaitReady.
    const Clock::duration idleLimit = deadline ? SocketTimeout(fd, SO_SNDTIMEO) : Clock::duration::zero();
    const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    std::size_t first = 0;
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = &parts[first];
        // sendmsg rejects more than IOV_MAX entries, so a longer list goes out over several
        // rounds.
        message.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
        const ssize_t sent = ::sendmsg(fd, &message, flags);
        if (sent < 0 && deadline && errno == EINTR) continue;
        if (sent < 0 && deadline && WouldBlock()) {
            if (!WaitReady(fd, POLLOUT, *deadline, idleLimit)) return false;
            continue;
        }
        if (sent <= 0) return false;
        auto remaining = static_cast<std::size_t>(sent);
        // A send may stop anywhere. With parts of 12 and 100 bytes and 50 sent, the first part is
        // passed, 38 remain, and the second goes on from offset 38 with 62 bytes left.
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

bool SendGathered(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                  std::optional<SocketDeadline> deadline) {
    const std::array<std::span<const std::uint8_t>, 2> parts{head, body};
    return SendGathered(fd, parts, deadline);
}

}  // namespace

bool PlainSendAll(int fd, const void* data, std::size_t length) {
    return PlainSendAll(fd, {}, {static_cast<const std::uint8_t*>(data), length});
}

bool PlainSendAll(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
    return SendGathered(fd, head, body, std::nullopt);
}

bool PlainSendAll(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    return SendGathered(fd, parts, std::nullopt);
}

bool PlainSendAllBefore(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                        SocketDeadline deadline) {
    return SendGathered(fd, head, body, deadline);
}

bool PlainSendAllBefore(int fd, std::span<const std::span<const std::uint8_t>> parts, SocketDeadline deadline) {
    return SendGathered(fd, parts, deadline);
}

bool PlainRecvAll(int fd, void* data, std::size_t length) {
    auto* cursor = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t received = ::recv(fd, cursor, length, 0);
        if (received < 0 && errno == EINTR) continue;
        // recv leaves errno alone at the end of the stream; clearing it lets the caller tell a
        // closed connection from an error.
        if (received == 0) errno = 0;
        if (received <= 0) return false;
        cursor += received;
        length -= static_cast<std::size_t>(received);
    }
    return true;
}

bool PlainRecvAllBefore(int fd, void* data, std::size_t length, SocketDeadline deadline) {
    // Read once per call, yet each wait gets the full limit again, so steady small arrivals can
    // only be stopped by the deadline.
    const Clock::duration idleLimit = SocketTimeout(fd, SO_RCVTIMEO);
    auto* cursor = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t received = ::recv(fd, cursor, length, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && WouldBlock()) {
            if (!WaitReady(fd, POLLIN, deadline, idleLimit)) return false;
            continue;
        }
        if (received == 0) errno = 0;
        if (received <= 0) return false;
        cursor += received;
        length -= static_cast<std::size_t>(received);
    }
    return true;
}

std::size_t PlainRecvSome(int fd, void* data, std::size_t capacity) {
    for (;;) {
        const ssize_t received = ::recv(fd, data, capacity, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received == 0) errno = 0;
        // A capacity of 0 would make recv return 0 and look like the end of the stream, hence the
        // caller must pass more.
        return received > 0 ? static_cast<std::size_t>(received) : 0;
    }
}

std::size_t PlainRecvSomeBefore(int fd, void* data, std::size_t capacity, SocketDeadline deadline) {
    const Clock::duration idleLimit = SocketTimeout(fd, SO_RCVTIMEO);
    for (;;) {
        const ssize_t received = ::recv(fd, data, capacity, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && WouldBlock()) {
            // Ends with errno as WaitReady set it, so the 0 returned here is distinguishable from
            // the end of the stream.
            if (!WaitReady(fd, POLLIN, deadline, idleLimit)) return 0;
            continue;
        }
        if (received == 0) errno = 0;
        return received > 0 ? static_cast<std::size_t>(received) : 0;
    }
}

}  // namespace vorlyn
