#pragma once

// The host's connection-history rows of the viewer sessions it serves. A session is written once when it ends:
// at its teardown or, for the sessions still running when the application quits, at the quit, whose teardowns
// never run.

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlyn {

struct ServedSession {
    std::string peerId;  // the viewer's device ID, or empty
    std::string peer;    // the peer's address text, the name of last resort
    bool viaRelay = false;
    bool rowWritten = false;  // the admission already wrote the session's row
    std::chrono::steady_clock::time_point start;
};

// A running session, listed from construction until End or destruction.
class ServedSessionHistory {
public:
    explicit ServedSessionHistory(ServedSession session);
    ~ServedSessionHistory();
    ServedSessionHistory(const ServedSessionHistory&) = delete;
    ServedSessionHistory& operator=(const ServedSessionHistory&) = delete;

    // The session ended now: its row (under the peer id, else `viewerId`, else the peer text) gets its outcome
    // and length, unless the quit wrote it already.
    void End(const std::string& viewerId);

private:
    std::uint64_t id_;
};

// The quit: every running session's row is written, ended now, and its later End does nothing.
void RecordServedSessionsEnded();

}  // namespace vorlyn
