/*
 * Passes a message from a later start to the primary copy over a Unix socket. Start prepares the
 * socket and runs Serve on its own thread, which polls a stop event, the listener and the open
 * connections; Accept admits clients and Read collects a line, answers it and posts it to the main
 * queue. The connections belong to that thread alone, while State is shared with the owner and
 * must outlive the thread. SendInstanceMessage is the matching client and succeeds once the answer
 * has arrived.
 */
#include "setup/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/process_inspection.h"
#include "platform/unique_fd.h"

namespace vorlyn::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr std::string_view kAnswer = "ok\n";
constexpr int kBacklog = 8;

const std::shared_ptr<spdlog::logger>& InstanceChannelLog() { return common::Logger::GetCoreLogger(); }

std::optional<sockaddr_un> Address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path needs room for its terminating NUL: with the 108 bytes Linux gives sun_path, 107
    // characters is the longest that fits. A longer path is refused, not cut.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Rounding up keeps poll from being called with 0 just before the deadline: 0.4 ms left gives 1,
// and a deadline already past gives 0.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Between reads, the first size bytes hold the start of a line without its newline.
struct Connection {
    UniqueFd fd;
    Clock::time_point deadline;
    std::array<char, kMaxInstanceMessageBytes> bytes{};
    std::size_t size = 0;
};

}  // namespace

std::optional<std::filesystem::path> InstanceSocketPath() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::Runtime);
    if (!folder) return std::nullopt;
    return *folder / "instance.sock";
}

struct InstanceListener::State {
    UniqueFd listener{-1};
    UniqueFd stop{-1};
    Handler handler;
    std::thread thread;

    void Serve();
    void Accept(std::vector<Connection>& connections) const;
    // False once the connection is done with.
    bool Read(Connection& connection) const;
};

void InstanceListener::State::Accept(std::vector<Connection>& connections) const {
    // One client is taken per pass; poll reports the listener again if more are waiting. The
    // socket is non-blocking, so a client that has already gone cannot stall the thread.
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.get() < 0) return;
    // Checked after accepting, because a client left in the backlog would keep the listener
    // readable and make poll return at once, over and over.
    if (connections.size() >= kMaxInstanceConnections) return;  // closed unanswered
    const auto peer = platform::SocketPeer(client.get());
    if (!peer || peer->uid != ::geteuid()) {
        InstanceChannelLog()->warn("[LIFECYCLE] Refused a connection to the instance socket from another user.");
        return;
    }
    connections.push_back({.fd = std::move(client), .deadline = Clock::now() + kInstanceExchangeLimit});
}

bool InstanceListener::State::Read(Connection& connection) const {
    const ssize_t n = ::recv(connection.fd.get(), connection.bytes.data() + connection.size,
                             connection.bytes.size() - connection.size, 0);
    // An interrupted or empty read keeps the connection for the next pass; other errors end it.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const std::string_view before(connection.bytes.data(), connection.size);
    connection.size += static_cast<std::size_t>(n);
    const std::string_view received(connection.bytes.data(), connection.size);
    // Earlier bytes are known to hold no newline, so the search starts at the newly received ones.
    const std::size_t newline = received.find('\n', before.size());
    // Without a newline the connection stays open while the buffer has room; a full buffer means
    // the line is too long.
    if (newline == std::string_view::npos) return connection.size < connection.bytes.size();
    // Anything after the first newline is ignored, as a connection carries one message.
    auto message = ParseInstanceMessage(received.substr(0, newline + 1));
    if (!message) {
        InstanceChannelLog()->warn("[LIFECYCLE] Ignored an unreadable message on the instance socket.");
        return false;
    }
    ::send(connection.fd.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The answer above confirms that the message was understood, not that it was handled. The
    // closure owns a copy of the handler, so it can still run after the listener is destroyed;
    // whatever the handler refers to must remain valid until then.
    platform::MainQueue::Instance().Post([handler = handler, message = std::move(*message)] { handler(message); });
    return false;
}

void InstanceListener::State::Serve() {
    std::vector<Connection> connections;
    connections.reserve(kMaxInstanceConnections);
    std::vector<pollfd> watched;
    for (;;) {
        // Rebuilt on each pass with fixed places: stop at 0, the listener at 1 and connection i at
        // i + 2.
        watched.assign({{stop.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
        auto deadline = Clock::time_point::max();
        for (const Connection& connection : connections) {
            watched.push_back({connection.fd.get(), POLLIN, 0});
            deadline = std::min(deadline, connection.deadline);
        }
        // With no connection there is no deadline to keep, so -1 lets the thread sleep until an
        // event comes.
        const int timeout = connections.empty() ? -1 : MillisecondsUntil(deadline);
        // After EINTR no events are set, so the pass below does no more than drop expired
        // connections.
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
        if (watched[0].revents != 0) return;
        // Going backwards keeps i and i + 2 in step while erasing: removing connection 1 of 3
        // shifts connection 2, which has already been dealt with.
        for (std::size_t i = connections.size(); i-- > 0;) {
            Connection& connection = connections[i];
            const bool open = watched[i + 2].revents == 0 ? Clock::now() < connection.deadline : Read(connection);
            if (!open) connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Accepting comes last because a new connection has no entry in watched yet, and adding it
        // earlier would upset the index match above.
        if (watched[1].revents != 0) Accept(connections);
    }
}

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Writing to the eventfd makes stop readable, which wakes poll and ends Serve. The join must come
// before state_ is released, since the thread uses its descriptors and handler through a raw
// pointer.
InstanceListener::~InstanceListener() {
    const std::uint64_t one = 1;
    if (::write(state_->stop.get(), &one, sizeof one) != sizeof one) {
        InstanceChannelLog()->warn("[LIFECYCLE] Could not stop the instance socket's thread.");
    }
    state_->thread.join();
}

std::unique_ptr<InstanceListener> InstanceListener::Start(const std::filesystem::path& socketPath, Handler handler) {
    const auto address = Address(socketPath);
    if (!address || !platform::EnsureFolder(socketPath.parent_path(), 0700)) {
        InstanceChannelLog()->warn("[LIFECYCLE] No folder for the instance socket {}.", socketPath.string());
        return nullptr;
    }
    struct stat info {};
    // lstat judges a symbolic link itself, so a link is refused and not followed. An old socket
    // has to be removed because bind fails on an existing path. It goes without a test for a live
    // listener, so Start is for the primary copy alone.
    if (::lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || ::unlink(socketPath.c_str()) != 0) {
            InstanceChannelLog()->warn("[LIFECYCLE] {} is in the way of the instance socket.", socketPath.string());
            return nullptr;
        }
    }
    auto state = std::make_unique<State>();
    state->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    state->stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (state->listener.get() < 0 || state->stop.get() < 0 ||
        ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(state->listener.get(), kBacklog) != 0) {
        InstanceChannelLog()->warn("[LIFECYCLE] Could not listen on {} (errno {}).", socketPath.string(), errno);
        return nullptr;
    }
    // The handler must be in place before the thread starts, as the thread reads it without a
    // lock.
    state->handler = std::move(handler);
    state->thread = std::thread([raw = state.get()] { raw->Serve(); });
    return std::unique_ptr<InstanceListener>(new InstanceListener(std::move(state)));
}

bool SendInstanceMessage(const std::filesystem::path& socketPath, const InstanceMessage& message) {
    const auto address = Address(socketPath);
    const std::string line = FormatInstanceMessage(message);
    // A line longer than the receiver's buffer could never be accepted, so it is not sent.
    if (!address || line.size() > kMaxInstanceMessageBytes) return false;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{.tv_sec = kInstanceExchangeLimit.count() / 1000,
                        .tv_usec = (kInstanceExchangeLimit.count() % 1000) * 1000};
    // The send timeout also limits connect, which blocks while the listener's backlog is full. The
    // socket becomes non-blocking after that; from then on poll does the waiting.
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) {
        return false;
    }
    const auto deadline = Clock::now() + kInstanceExchangeLimit;
    std::size_t sent = 0;
    std::array<char, kAnswer.size()> answer{};
    std::size_t received = 0;
    while (received < answer.size()) {
        // The whole line goes out before the answer is awaited, so one event at a time is enough.
        pollfd watch{fd.get(), static_cast<short>(sent < line.size() ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&watch, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (sent < line.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // could end the process.
            const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) sent += static_cast<std::size_t>(n);
            continue;
        }
        const ssize_t n = ::recv(fd.get(), answer.data() + received, answer.size() - received, 0);
        // A result of 0 means the primary closed without a full answer, as it does for a refused
        // client or an unreadable message.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) received += static_cast<std::size_t>(n);
    }
    return std::string_view(answer.data(), answer.size()) == kAnswer;
}

}  // namespace vorlyn::lifecycle
