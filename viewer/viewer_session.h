#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/connect/dial_intent.h"
#include "net/secure_channel.h"

namespace vorlyn {

// The viewer's shared object for one connection to a host. Created by the direct session start
// with std::make_shared; its receive loop owns the socket from then on.
struct ViewerSession : DialFlags {
    std::uint64_t id = 0;
    std::string label;
    // Set before the receive loop starts; then written only by it, under sendMutex (-1 once closed).
    int socket = -1;
    std::mutex sendMutex;  // held for each whole message written to the socket
    std::atomic<bool> running{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};  // the host accepted the session
    std::atomic<bool> viewOnly{false};

    int outcome = 0;  // ConnectionHistory::Outcome of the route

    // The session's secure channel, registered for the socket while the receive loop runs.
    std::unique_ptr<SecureChannel> channel;

    // Writes one whole message; false once the socket is closed or when the write fails.
    bool SendBytes(const void* data, std::size_t length);
    // Ends the session from any thread: marks it closing and shuts the socket down, which ends the
    // receive loop's pending read. The receive loop closes the socket itself.
    void Close();
    // The receive loop's last act on the socket: unregisters the channel, closes the socket and
    // frees the channel. Safe against concurrent SendBytes.
    void CloseSocket();
};

}  // namespace vorlyn
