#pragma once

// For tests only: the dialling peer's support chat ("--chat TEXT", repeatable). Once the accepted session's host
// offers chat, the peer reports "chat history N" (the lines of earlier sessions with the same target) and sends the
// first text; every SIGUSR1 sends the next one. It reports every change it sees: "chat state N NAME" when its own
// N-th line (from 1, this session's lines only) reaches "sending", "sent", "delivered", "seen" or "not-sent";
// "chat message TEXT" for each line of the host; "chat typing on" and "chat typing off". Each received line is
// marked seen at once, as a user looking at the chat would.

#include <cstddef>
#include <string>
#include <vector>

namespace vorlyn::lanpeer {

inline constexpr std::size_t kMaxChatLines = 16;
// A longer text would be cut on the way.
inline constexpr std::size_t kMaxChatTextBytes = 2048;

class ChatFollow {
public:
    explicit ChatFollow(std::vector<std::string> lines);
    ~ChatFollow();
    ChatFollow(const ChatFollow&) = delete;
    ChatFollow& operator=(const ChatFollow&) = delete;

    // Sends what is due and reports what changed; the owner calls it on the main thread while the session runs.
    void Poll();

private:
    struct State;
    State* state_;
};

}  // namespace vorlyn::lanpeer
