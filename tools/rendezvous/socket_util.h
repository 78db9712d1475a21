#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vorlyn::rendezvous {

// Owns one descriptor (-1 for none) and closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset();

private:
    int fd_ = -1;
};

// A socket of `type` (SOCK_STREAM, then listening, or SOCK_DGRAM) bound to the numeric `address` and
// `port` (0: the system chooses). Invalid, with errno set, on failure.
Fd OpenBoundSocket(const std::string& address, std::uint16_t port, int type);

// The local port of a bound socket; 0 when it cannot be read.
std::uint16_t LocalPort(int fd);

// Numeric text and port of an IPv4 or IPv6 address; an IPv4-mapped IPv6 address gives the plain IPv4
// text, since clients only punch towards IPv4 texts. Empty text for any other family.
std::string AddressText(const sockaddr_storage& address);
std::uint16_t AddressPort(const sockaddr_storage& address);

// True for a numeric IPv4 or IPv6 address text (no zone, no brackets, no port).
bool IsNumericAddress(std::string_view text);

// Sends all of `data`, repeating interrupted sends; false on an error or a send time-out. Never raises
// SIGPIPE.
bool SendAll(int fd, std::string_view data);

// SO_RCVTIMEO or SO_SNDTIMEO in milliseconds; 0 waits forever.
void SetTimeout(int fd, int option, int ms);

}  // namespace vorlyn::rendezvous
