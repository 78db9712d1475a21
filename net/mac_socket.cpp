#include "net/mac_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace vorlyn {

MacSocket& MacSocket::operator=(MacSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int MacSocket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void MacSocket::Close() {
    if (fd_ < 0) return;
    const int savedErrno = errno;
    ::close(fd_);
    fd_ = -1;
    errno = savedErrno;
}

namespace {

constexpr const char* kTrimmed = " \t\r\n";
constexpr std::int64_t kNanosPerMilli = 1'000'000;

bool Refuse(int error) {
    errno = error;
    return false;
}

bool IsLinkLocalWithoutZone(const sockaddr_in6& address) {
    const std::uint8_t* bytes = address.sin6_addr.s6_addr;
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80 && address.sin6_scope_id == 0;
}

// Releases the resolver's list on every path.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head != nullptr) ::freeaddrinfo(head);
    }
};

int FailWith(MacSocket& socket, int error) {
    socket.Close();
    errno = error;
    return -1;
}

}  // namespace

bool ParseMacTcpAddress(const char* host, std::uint16_t port, sockaddr_storage& out, socklen_t& outLength) {
    if (host == nullptr) return Refuse(EINVAL);
    std::string text(host);
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos) return Refuse(EINVAL);
    text = text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
    if (text.front() == '[') {
        if (text.back() != ']') return Refuse(EINVAL);
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return Refuse(EINVAL);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    AddrInfoList results;
    const int status = ::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &results.head);
    if (status != 0) {
        // EAI_SYSTEM leaves the cause in errno; every other resolver code is a text we cannot use.
        if (status != EAI_SYSTEM) errno = EINVAL;
        return false;
    }

    const addrinfo* result = results.head;
    if (result == nullptr || (result->ai_family != AF_INET && result->ai_family != AF_INET6) ||
        result->ai_addr == nullptr || result->ai_addrlen > sizeof(sockaddr_storage)) {
        return Refuse(EINVAL);
    }
    if (result->ai_family == AF_INET6 &&
        IsLinkLocalWithoutZone(*reinterpret_cast<const sockaddr_in6*>(result->ai_addr))) {
        return Refuse(EINVAL);
    }
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, result->ai_addr, result->ai_addrlen);
    outLength = result->ai_addrlen;
    return true;
}

int ConnectMacTcp(const char* host, std::uint16_t port, int timeoutMs) {
    if (timeoutMs < 1) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (!ParseMacTcpAddress(host, port, address, addressLength)) return -1;

    MacSocket socket(::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!socket.Valid()) return -1;

    const int flags = ::fcntl(socket.Get(), F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return FailWith(socket, errno);

    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return FailWith(socket, errno);

        const std::int64_t deadline = platform::SteadyNanoseconds() + std::int64_t{timeoutMs} * kNanosPerMilli;
        for (;;) {
            const std::int64_t remaining = deadline - platform::SteadyNanoseconds();
            if (remaining <= 0) return FailWith(socket, ETIMEDOUT);
            // Rounded up so that a sub-millisecond remainder still waits instead of spinning.
            pollfd waiting{socket.Get(), POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(remaining / kNanosPerMilli) + 1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return FailWith(socket, errno);
            }
            if (ready == 0) return FailWith(socket, ETIMEDOUT);

            int error = 0;
            socklen_t errorLength = sizeof(error);
            if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
                return FailWith(socket, errno);
            }
            if (error != 0) return FailWith(socket, error);
            break;
        }
    }

    if (::fcntl(socket.Get(), F_SETFL, flags) < 0) return FailWith(socket, errno);
    const int noDelay = 1;
    if (::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) != 0) {
        return FailWith(socket, errno);
    }
    return socket.Release();
}

}  // namespace vorlyn
