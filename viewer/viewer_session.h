#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorlyn {

// The viewer's shared object for one connection to a host. Created by the direct session start
// with std::make_shared; its receive loop owns the socket from then on.
struct ViewerSession {
    std::uint64_t id = 0;
    std::string label;
    int socket = -1;
    std::mutex sendMutex;  // held for each whole message written to the socket
    std::atomic<bool> running{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};  // the host accepted the session

    int outcome = 0;  // ConnectionHistory::Outcome of the route
    bool directCall = false;
    bool videoCall = false;
    bool meetingRoomRemote = false;
    bool conversation = false;
    std::uint64_t linkedCall = 0;
    std::string target;
    std::string dialPassword;
    bool passwordTyped = false;
};

}  // namespace vorlyn
