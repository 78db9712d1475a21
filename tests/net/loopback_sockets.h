#pragma once

// Loopback sockets on ports the system picks, for tests of listeners, responders and connects.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "net/mac_socket.h"

namespace vorlyn::test {

inline constexpr const char* kLoopback = "127.0.0.1";

// A socket of `type` bound to 127.0.0.1 on a free port; invalid when that fails.
inline MacSocket BoundLoopbackSocket(int type) {
    MacSocket socket(::socket(AF_INET, type, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket.Valid() && ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        socket.Close();
    }
    return socket;
}

inline std::uint16_t PortOf(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace vorlyn::test
