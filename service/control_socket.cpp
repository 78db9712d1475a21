#include "service/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "managed/control/reply_codes.h"
#include "managed/control/trust.h"
#include "service/connection.h"
#include "service/dispatch.h"

namespace vorlyn::service {
namespace {

constexpr int kBacklog = 8;
constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
constexpr auto kLongestBackoff = std::chrono::milliseconds(1000);

std::unexpected<int> Failed() { return std::unexpected(machine::kReplyIoError); }

bool SafeFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_uid != 0) return false;
    ::chmod(folder.c_str(), 0755);  // the umask took the bits for others away from a new folder
    return true;
}

// Nothing at `path`, or a socket of root's left by an earlier run, which is removed.
bool ClearStaleSocket(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

bool PassingAcceptError(int error) {
    return error == EINTR || error == ECONNABORTED || error == EMFILE || error == ENFILE || error == ENOBUFS ||
           error == ENOMEM;
}

// True once `stopFd` is readable; waits at most `limit` (-1: without a limit) for it or, when given, for
// `listener`.
bool StopSeen(int stopFd, int listener, int limit) {
    pollfd watched[2] = {{.fd = stopFd, .events = POLLIN, .revents = 0},
                         {.fd = listener, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(watched, listener >= 0 ? 2 : 1, limit);
    return ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool NothingWaiting(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Only the peer's credentials are read here, which never waits: a caller past its uid's share is closed
// unread before it costs a thread, and everything that may take time runs on the connection's own.
void Admit(int connection, std::chrono::nanoseconds acceptedAt, ServiceState& state) {
    Caller caller{.connectedAt = acceptedAt};
    if (!machine::Peer(connection, caller.uid, caller.pid) || !state.connections.Admit(caller.uid)) {
        ::close(connection);
        return;
    }
    try {
        std::thread(ServeConnection, connection, caller, std::ref(state)).detach();
    } catch (const std::system_error&) {
        ::close(connection);
        state.connections.Leave(caller.uid, Room::kNone);
    }
}

}  // namespace

std::expected<platform::UniqueFd, int> ListenOnControlSocket() {
    const std::filesystem::path path = machine::SocketPath();
    if (!SafeFolder(path.parent_path())) return Failed();

    // Non-blocking, so that a wake-up without a waiting connection never blocks the loop in accept.
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return Failed();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return Failed();  // never a shortened path
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    if (!ClearStaleSocket(path)) return Failed();
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Failed();
    if (::chmod(path.c_str(), 0666) != 0) return Failed();
    if (::listen(listener.get(), kBacklog) != 0) return Failed();
    return listener;
}

int AcceptConnections(int listener, int stopFd, ServiceState& state) {
    std::chrono::milliseconds backoff{0};
    for (;;) {
        if (backoff.count() > 0 && StopSeen(stopFd, -1, static_cast<int>(backoff.count()))) return 0;
        if (StopSeen(stopFd, listener, -1)) return 0;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (NothingWaiting(errno)) continue;
            if (!PassingAcceptError(errno)) return machine::kReplyIoError;
            backoff = std::min(backoff.count() == 0 ? kFirstBackoff : backoff * 2, kLongestBackoff);
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        Admit(connection, machine::ConnectionMoment(), state);
    }
}

}  // namespace vorlyn::service
