/*
 * Crowds the service's control socket from a client process, either by holding silent connections
 * or by connecting and closing without end. Both modes get their descriptors from one connect
 * helper and report progress as flushed lines that a waiting test can match. The holding mode then
 * sleeps in poll and counts the connections that end.
 */
#include "tests/service/control_crowd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "managed/control/trust.h"

namespace vorlyn::test {
namespace {

// A connection to the service's socket, or -1.
int Connect() {
    const std::string path = machine::SocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs room too, so a path as long as the whole array is refused.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One line to the test, at once: it waits on these.
void Say(const char* word, int value) {
    std::printf("%s %d\n", word, value);
    std::fflush(stdout);
}

}  // namespace

int HoldConnections(int count) {
    std::vector<pollfd> held;
    for (int i = 0; i < count; ++i) {
        const int fd = Connect();
        if (fd < 0) return 1;
        ::send(fd, "", 1, MSG_NOSIGNAL);  // fails on a connection the service has already closed
        held.push_back({.fd = fd, .events = POLLIN, .revents = 0});
    }
    Say("held", count);
    int closed = 0;
    while (closed < count) {
        if (::poll(held.data(), held.size(), -1) < 0) return 1;
        for (pollfd& connection : held) {
            if (connection.fd < 0 || connection.revents == 0) continue;
            char byte = 0;
            // 0 or -1 means the connection has ended; a byte that did arrive is dropped.
            if (::read(connection.fd, &byte, 1) > 0) continue;
            ::close(connection.fd);
            // poll skips a negative descriptor and clears its revents, so each connection is
            // counted once.
            connection.fd = -1;
            Say("closed", ++closed);
        }
    }
    ::pause();
    return 0;
}

int FloodConnections() {
    for (int made = 1;; ++made) {
        const int fd = Connect();
        if (fd >= 0) ::close(fd);
        if (made == 100) Say("flooding", made);
    }
}

}  // namespace vorlyn::test
