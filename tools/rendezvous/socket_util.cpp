#include "tools/rendezvous/socket_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlyn::rendezvous {

namespace {
constexpr int kListenBacklog = 64;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

void Fd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Fd OpenBoundSocket(const std::string& address, std::uint16_t port, int type) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        errno = EINVAL;
        return Fd();
    }
    Fd socket(::socket(found->ai_family, type | SOCK_CLOEXEC, 0));
    bool bound = false;
    if (socket.Valid()) {
        const int on = 1;
        if (type == SOCK_STREAM) ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bound = ::bind(socket.Get(), found->ai_addr, found->ai_addrlen) == 0 &&
                (type != SOCK_STREAM || ::listen(socket.Get(), kListenBacklog) == 0);
    }
    const int error = errno;
    ::freeaddrinfo(found);
    if (!bound) {
        socket.Reset();
        errno = error;
    }
    return socket;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return AddressPort(bound);
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text)) == nullptr) return {};
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            if (::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof(text)) == nullptr) return {};
        } else if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text)) == nullptr) {
            return {};
        }
    } else {
        return {};
    }
    return text;
}

std::uint16_t AddressPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool IsNumericAddress(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN) return false;
    const std::string copy(text);
    in6_addr scratch{};
    return ::inet_pton(AF_INET, copy.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, copy.c_str(), &scratch) == 1;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void SetTimeout(int fd, int option, int ms) {
    timeval timeout{};
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout));
}

}  // namespace vorlyn::rendezvous
