#pragma once

// The one TCP connect with a deadline that every outgoing route uses, the numeric address parser
// behind it, and the owner that closes a descriptor on every early return.

#include <sys/socket.h>

#include <cstdint>

namespace vorlyn {

// TCP port of the host listener.
inline constexpr std::uint16_t kStreamPort = 9876;
// UDP port of the LAN discovery responder.
inline constexpr std::uint16_t kLanDiscoveryPort = 9875;

// Owns one socket descriptor (-1 for none) and closes it on destruction. Closing keeps errno, so a
// failure path can set errno and let the owner go out of scope.
class MacSocket {
public:
    MacSocket() = default;
    explicit MacSocket(int fd) : fd_(fd) {}
    ~MacSocket() { Close(); }
    MacSocket(MacSocket&& other) noexcept : fd_(other.Release()) {}
    MacSocket& operator=(MacSocket&& other) noexcept;
    MacSocket(const MacSocket&) = delete;
    MacSocket& operator=(const MacSocket&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller; the owner then holds none.
    int Release();
    void Close();

private:
    int fd_ = -1;
};

// Fills `out` and `outLength` with the IPv4 or IPv6 stream address of a numeric host text (surrounding
// space, tab, CR and LF ignored; an IPv6 text may be bracketed and may carry a "%zone"). Host names are
// never looked up, and a link-local IPv6 address without a zone is refused. False with errno set
// (EINVAL, or the resolver's errno for a system error).
bool ParseMacTcpAddress(const char* host, std::uint16_t port, sockaddr_storage& out, socklen_t& outLength);

// Connects to a numeric address within `timeoutMs` (at least 1). Returns a connected, blocking socket
// with TCP_NODELAY set, owned by the caller, or -1 with errno set (EINVAL, ETIMEDOUT or the OS error);
// no descriptor is left open on failure.
int ConnectMacTcp(const char* host, std::uint16_t port, int timeoutMs);

}  // namespace vorlyn
