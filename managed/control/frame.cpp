/*
 * Carries texts over a stream socket as frames, each a four-byte length, highest byte first,
 * followed by that many bytes. Both forms of ReadFrame share one routine, which applies a single
 * deadline to header and payload together. A failed read or write may stop in the middle of a
 * frame, so the next byte on the stream need not be the start of another.
 */
#include "managed/control/frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "foundation/utf8.h"
#include "managed/control/wipe.h"

namespace vorlyn::machine {
namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// True once `fd` has something to read (or an end or error to report) before `deadline`; at once without one.
bool ReadableBy(int fd, const Deadline& deadline) {
    if (!deadline) return true;
    for (;;) {
        // Worked out afresh each round, so an interrupted poll does not lengthen the wait.
        // Rounding up turns 0.4 ms left into 1 ms instead of giving up early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
        // A negative timeout would make poll wait without end; clamped to 0, a deadline already
        // past still gets one look at the socket.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

bool ReadAll(int fd, char* data, std::size_t size, const Deadline& deadline) {
    while (size > 0) {
        // A read may return fewer bytes than asked, so every round waits again, against the same
        // deadline.
        if (!ReadableBy(fd, deadline)) return false;
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReadFrameBy(int fd, std::string& payload, const Deadline& deadline) {
    WipeText(payload);
    unsigned char header[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), sizeof header, deadline)) return false;
    // The header bytes 0, 0, 1, 2 give 256 + 2 = 258.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before the resize, so a length the peer made up cannot demand a buffer of gigabytes.
    if (length == 0 || length > kMaxFramePayload) return false;
    payload.resize(length);
    if (!ReadAll(fd, payload.data(), payload.size(), deadline) || !IsWellFormedUtf8(payload)) {
        WipeText(payload);
        return false;
    }
    return true;
}

}  // namespace

bool ReadFrame(int fd, std::string& payload) { return ReadFrameBy(fd, payload, std::nullopt); }

bool ReadFrame(int fd, std::string& payload, std::chrono::steady_clock::time_point deadline) {
    return ReadFrameBy(fd, payload, deadline);
}

bool WriteFrame(int fd, std::string_view payload) {
    // The same limits as on reading, so the other side never gets a length it must refuse.
    if (payload.empty() || payload.size() > kMaxFramePayload) return false;
    const auto length = static_cast<std::uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    return SendAll(fd, header, sizeof header) && SendAll(fd, payload.data(), payload.size());
}

}  // namespace vorlyn::machine
